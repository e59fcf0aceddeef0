#pragma once

// An in-process HTTP(S) server on 127.0.0.1 with an ephemeral port, for
// tests that need a real peer: every request is recorded, and each path is
// answered by a handler the test installs, so faults can be injected per
// path (status codes, missing Content-Length, bodies of the wrong length,
// stalls, redirects, HEAD refused).
//
//   HttpsTestServer server;                       // TLS with the test CA
//   server.route("/app.zip", server.file(bytes)); // GET and HEAD
//   client settings: .caFile = server.caFile()
//   server.count("GET", "/app.zip")              // how many GETs arrived
//
// Handlers run on the server's worker threads; route() may be called at any
// time, also while requests are being served.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace zovra::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names as the client sent them; lookups ignore case
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Transport { Tls, PlainHttp };

  explicit HttpsTestServer(Transport transport = Transport::Tls);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Answers every method on this exact path (query strings ignored).
  // Unrouted paths get 404.
  void route(const std::string& path, Handler handler);

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" + path (or http:// for PlainHttp)
  std::string url(std::string_view path) const;
  // The CA that signed the server's certificate (TLS only).
  const std::string& caFile() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  // True once the server is shutting down; long handlers should return.
  bool stopping() const { return stopping_.load(); }

  // --- Handlers for common answers and faults -----------------------------
  // 200 with the body and its Content-Length; HEAD gets the same headers.
  static Handler file(std::string body, std::string contentType = "application/octet-stream");
  // The given status with an optional text body.
  static Handler status(int code, std::string body = {});
  static Handler redirect(std::string location, int code = 302);
  // 200 sent chunked, so neither HEAD nor GET carries a Content-Length.
  static Handler withoutContentLength(std::string body);
  // HEAD answered by one handler, every other method by the other.
  static Handler headThenGet(Handler head, Handler get);
  // Announces `announced` bytes, sends `prefix`, then holds the connection
  // open without sending anything for `stall` (or until shutdown) and drops it.
  Handler stallAfter(std::string prefix, std::size_t announced, std::chrono::milliseconds stall);
  // Announces `total` bytes and sends them in `step` pieces, one every
  // `interval`: data keeps flowing for total/step * interval.
  Handler trickle(std::size_t total, std::size_t step, std::chrono::milliseconds interval);
  // Announces `announced` bytes but sends only `body` and closes.
  static Handler truncated(std::string body, std::size_t announced);

 private:
  // Sleeps in small steps; false when the server began shutting down.
  bool pause(std::chrono::milliseconds duration) const;

  Transport transport_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<RecordedRequest> requests_;
};

// A TCP port on 127.0.0.1 that completes the handshake and then never says
// anything: for time-out tests.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  std::string url(std::string_view scheme, std::string_view path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zovra::testing
