/*
 * Runs an HTTP server from the cpp-httplib library on a loopback port chosen by the kernel, in a
 * background thread, using TLS with the test certificates or plain HTTP. A pre-routing hook
 * records every request and sends it, by exact path, to a handler installed with route(). The
 * constructor returns only once the server is listening, so port() and url() can be used at once.
 * The destructor sets stopping_ before stopping the server, so fault handlers waiting in pause()
 * give up their connections and the thread can be joined. SilentListener is a bare socket that
 * listens but never accepts, reads or writes.
 */
#include "tests/support/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/test_ca.hpp"

namespace zovra::testing {

HttpsTestServer::HttpsTestServer(Transport transport) : transport_(transport) {
  // The TLS server loads the certificate and key by path; testCertificates() creates them on its
  // first call in the process.
  if (transport_ == Transport::Tls) {
    const auto& certs = testCertificates();
    server_ = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Both transports are checked, but only the TLS server reads files during construction, which is
  // why the message names the certificate.
  if (!server_->is_valid()) throw std::runtime_error("test server could not load its certificate");
  // Fault handlers may hold a connection for a while; never let the server's
  // own limits end it first.
  server_->set_read_timeout(std::chrono::seconds(30));
  server_->set_write_timeout(std::chrono::seconds(30));
  // Every request gets Handled here, so httplib's own route tables are never consulted; that is
  // how GET, HEAD and every other method on one path reach the same handler.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The handler is copied while the lock is held and called after it is released. A slow handler
    // therefore never blocks recording, route() or count(), and a route() that replaces this path
    // meanwhile does not affect the copy.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the lookup, so unrouted requests that get 404 are counted too.
      requests_.push_back({req.method, req.path, req.headers});
      if (auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
    }
    if (handler) {
      handler(req, res);
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // Returns the chosen port, or a value of zero or less when binding fails.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  // listen_after_bind() blocks and serves until stop(); the loop after it waits for is_running(),
  // so a client connecting right after construction finds the server accepting.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsTestServer::~HttpsTestServer() {
  // Set before stop() so handlers polling stopping() inside pause() return within one 5 ms step
  // instead of holding stop() and the join.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Replaces any earlier handler for the same path; each request uses whichever handler is present
// when it is looked up.
void HttpsTestServer::route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

std::string HttpsTestServer::url(std::string_view path) const {
  return std::string(transport_ == Transport::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

// Creates the test certificates on first use even for a PlainHttp server.
const std::string& HttpsTestServer::caFile() const { return testCertificates().caFile; }

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Method and path must match exactly; the comparison is case-sensitive.
std::size_t HttpsTestServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

// Sleeps in 5 ms steps, so it may overrun duration by up to one step. A zero duration skips the
// loop and only reports !stopping().
bool HttpsTestServer::pause(std::chrono::milliseconds duration) const {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping();
}

HttpsTestServer::Handler HttpsTestServer::file(std::string body, std::string contentType) {
  return [body = std::move(body), contentType = std::move(contentType)](const httplib::Request&,
                                                                         httplib::Response& res) {
    res.status = 200;
    res.set_content(body, contentType);
  };
}

HttpsTestServer::Handler HttpsTestServer::status(int code, std::string body) {
  return [code, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.status = code;
    if (!body.empty()) res.set_content(body, "text/plain");
  };
}

HttpsTestServer::Handler HttpsTestServer::redirect(std::string location, int code) {
  return [location = std::move(location), code](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(location, code);
  };
}

// The body is shared so the provider, which runs after the handler has returned, reads the same
// string. The first call (offset 0) writes the whole body; the next call has offset equal to its
// size and calls done(). An empty body calls done() at once.
HttpsTestServer::Handler HttpsTestServer::withoutContentLength(std::string body) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  return [shared](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
      if (offset < shared->size()) {
        sink.write(shared->data() + offset, shared->size() - offset);
      } else {
        sink.done();
      }
      return true;
    });
  };
}

// Only the exact method string "HEAD" selects head.
HttpsTestServer::Handler HttpsTestServer::headThenGet(Handler head, Handler get) {
  return [head = std::move(head), get = std::move(get)](const httplib::Request& req, httplib::Response& res) {
    (req.method == "HEAD" ? head : get)(req, res);
  };
}

// A member function rather than static because the provider calls pause(). With prefix "abc" and
// announced 10, the first call writes 3 bytes; the second call sees offset 3, waits, and returns
// false, aborting with 7 announced bytes never sent.
HttpsTestServer::Handler HttpsTestServer::stallAfter(std::string prefix, std::size_t announced,
                                                     std::chrono::milliseconds stall) {
  auto shared = std::make_shared<const std::string>(std::move(prefix));
  return [this, shared, announced, stall](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(announced, "application/octet-stream",
                             [this, shared, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < shared->size()) {
                                 sink.write(shared->data() + offset, shared->size() - offset);
                                 return true;
                               }
                               pause(stall);
                               return false;  // drops the connection
                             });
  };
}

// The provider ignores offset and writes min(step, length) bytes of 'x' after each wait, where
// length is the remaining count: total 10 and step 4 give pieces of 4, 4 and 2. It returns false,
// aborting the response, once shutdown begins.
HttpsTestServer::Handler HttpsTestServer::trickle(std::size_t total, std::size_t step,
                                                  std::chrono::milliseconds interval) {
  return [this, total, step, interval](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(total, "application/octet-stream",
                             [this, step, interval](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               if (!pause(interval)) return false;
                               std::string piece(std::min(step, length), 'x');
                               return sink.write(piece.data(), piece.size());
                             });
  };
}

// Like stallAfter without the wait: returning false right after the body ends the response with
// fewer bytes than announced.
HttpsTestServer::Handler HttpsTestServer::truncated(std::string body, std::size_t announced) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  return [shared, announced](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(announced, "application/octet-stream",
                             [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < shared->size()) {
                                 sink.write(shared->data() + offset, shared->size() - offset);
                                 return true;
                               }
                               return false;
                             });
  };
}

SilentListener::SilentListener() {
  // SOCK_CLOEXEC keeps the socket out of processes the tests start.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() then reads it back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // The listen backlog lets the kernel complete handshakes without accept(), so clients connect
  // and then hear nothing.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("silent listener could not bind");
  }
  // sin_port is in network byte order.
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

// The scheme is the caller's choice because nothing is ever answered, e.g. "https" to time out a
// TLS handshake.
std::string SilentListener::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace zovra::testing

// The distribution's server library is built without ThreadSanitizer, so the
// locking inside it is invisible to the sanitizer and its worker threads show
// up as racing. Our own code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer calls this hook at start-up; the rule hides race reports involving that shared
  // library.
  return "race:libcpp-httplib.so\n";
}
