/*
 * Integration tests for CurlHTTPClient against a local HTTPS server, with the client trusting that
 * server's CA. They cover the headers sent, undecoded bodies, reported status, headers and
 * lengths, and reads into buffers of any size. They also check a time limit over the whole body
 * and proxy handling: environment proxies are ignored unless the client is the probe. The rest
 * check fresh connections per request, the redirect limit and downgrade refusal, system-only
 * trust, rejected schemes, error texts, closing early and sharing one client across threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "backend/services/curl_http_client.hpp"
#include "tests/integration/http/connect_proxy.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_data.hpp"

namespace zovra {
namespace {

using testing::HttpsTestServer;
using testing::randomBytes;
using testing::ScopedEnv;

// A URL that newRequest rejects is reported as a test failure before the dereference.
HTTPRequest request(std::string method, std::string url) {
  auto r = newRequest(std::move(method), std::move(url));
  EXPECT_TRUE(r.has_value());
  return *r;
}

// Reads the whole body with the given buffer size; fails the test on error.
std::string readAll(HTTPResponse& response, std::size_t bufferSize = 32 * 1024, std::size_t* largest = nullptr) {
  // Reads until a read returns 0. largest records the biggest single read, so callers can check it
  // never exceeds the buffer.
  std::string out;
  std::vector<std::byte> buffer(bufferSize);
  for (;;) {
    auto n = response.body->read(buffer);
    if (!n) {
      ADD_FAILURE() << n.error().what();
      return out;
    }
    if (*n == 0) return out;
    if (largest != nullptr) *largest = std::max(*largest, *n);
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

class CurlClient : public ::testing::Test {
 protected:
  // The ten-minute default means only tests that pass a shorter limit can fail on time.
  CurlHTTPClient clientWith(std::chrono::milliseconds timeout = std::chrono::seconds(600)) {
    return CurlHTTPClient({.timeout = timeout, .probe = false, .caFile = server.caFile()});
  }
  HttpsTestServer server;
};

TEST_F(CurlClient, SendsOnlyTheCallersHeaders) {
  server.route("/m", HttpsTestServer::file("{}", "application/json"));
  auto client = clientWith();
  auto req = request("GET", server.url("/m"));
  req.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
  req.setHeader("Expires", "0");
  auto response = client.Do(req);
  ASSERT_TRUE(response.has_value()) << response.error().what();
  readAll(*response);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& h = seen[0].headers;
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(h.find("Cache-Control")->second, "no-cache, no-store, must-revalidate");
  EXPECT_EQ(h.find("Expires")->second, "0");
  // No compression asked for, no accept header or user agent of our own.
  EXPECT_EQ(h.count("Accept-Encoding"), 0u);
  EXPECT_EQ(h.count("Accept"), 0u);
  EXPECT_EQ(h.count("User-Agent"), 0u);
}

// The Content-Encoding header is set but the bytes must come back exactly as sent. The length
// reported must be the size of those raw bytes.
TEST_F(CurlClient, DeliversContentCodedBodiesUndecoded) {
  const std::string raw = "\x1f\x8b not really gzip, and must arrive byte for byte";
  server.route("/coded", [raw](const httplib::Request&, httplib::Response& res) {
    res.set_content(raw, "application/octet-stream");
    res.set_header("Content-Encoding", "gzip");
  });
  auto client = clientWith();
  auto response = client.Do(request("GET", server.url("/coded")));
  ASSERT_TRUE(response.has_value()) << response.error().what();
  EXPECT_EQ(readAll(*response), raw);
  EXPECT_EQ(response->contentLength, static_cast<std::int64_t>(raw.size()));
}

// HEAD reports the same length as GET with an empty body, and a response without Content-Length
// reports -1.
TEST_F(CurlClient, ReportsStatusCanonicalHeadersAndLength) {
  server.route("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
    res.set_header("x-zovra-build", "42");
  });
  server.route("/missing", HttpsTestServer::status(404, "gone"));
  server.route("/chunked", HttpsTestServer::withoutContentLength("abc"));
  auto client = clientWith();

  struct Case {
    const char* path;
    const char* method;
    int code;
    const char* status;
    std::int64_t length;
    const char* body;
  } cases[] = {
      {"/ok", "GET", 200, "200 OK", 5, "hello"},
      {"/ok", "HEAD", 200, "200 OK", 5, ""},
      {"/missing", "GET", 404, "404 Not Found", 4, "gone"},
      {"/chunked", "GET", 200, "200 OK", -1, "abc"},
      {"/chunked", "HEAD", 200, "200 OK", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto response = client.Do(request(c.method, server.url(c.path)));
    ASSERT_TRUE(response.has_value()) << response.error().what();
    EXPECT_EQ(response->statusCode, c.code);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->contentLength, c.length);
    EXPECT_EQ(readAll(*response), c.body);
  }
  auto response = client.Do(request("GET", server.url("/ok")));
  ASSERT_TRUE(response.has_value());
  // The server sent the name in lower case, so the lookup under the capitalised spelling shows
  // names are canonicalised. Values are kept as lists.
  ASSERT_TRUE(response->headers.contains("X-Zovra-Build"));
  EXPECT_EQ(response->headers.at("X-Zovra-Build"), std::vector<std::string>{"42"});
  EXPECT_EQ(response->headers.at("Content-Length"), std::vector<std::string>{"5"});
}

// Buffers under 4096 bytes read the 200 KiB body and larger ones the 3 MiB body.
TEST_F(CurlClient, BodyIsPulledIntoTheCallersBufferWhateverItsSize) {
  const std::string big = randomBytes(3 * 1024 * 1024 + 17);
  const std::string small = randomBytes(200 * 1024 + 3, 9);
  server.route("/big", HttpsTestServer::file(big));
  server.route("/small", HttpsTestServer::file(small));
  auto client = clientWith();
  for (std::size_t bufferSize : {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{32 * 1024},
                                 std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(bufferSize);
    const std::string& want = bufferSize < 4096 ? small : big;
    auto response = client.Do(request("GET", server.url(bufferSize < 4096 ? "/small" : "/big")));
    ASSERT_TRUE(response.has_value()) << response.error().what();
    std::size_t largest = 0;
    std::string got = readAll(*response, bufferSize, &largest);
    EXPECT_LE(largest, bufferSize);
    EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
    // The end stays the end.
    std::vector<std::byte> more(16);
    auto after = response->body->read(more);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, 0u);
  }
}

TEST_F(CurlClient, TimeLimitCoversTheWholeBodyEvenWhileDataFlows) {
  // 40 pieces, one every 100 ms: four seconds of steady data.
  server.route("/slow", server.trickle(40 * 64, 64, std::chrono::milliseconds(100)));
  auto client = clientWith(std::chrono::milliseconds(1000));
  auto response = client.Do(request("GET", server.url("/slow")));
  ASSERT_TRUE(response.has_value()) << response.error().what();
  std::vector<std::byte> buffer(32 * 1024);
  std::size_t received = 0;
  std::optional<Error> failure;
  for (;;) {
    auto n = response->body->read(buffer);
    if (!n) {
      failure = n.error();
      break;
    }
    if (*n == 0) break;
    received += *n;
  }
  // At 100 ms per 64-byte piece, the 2560 bytes need four seconds against a one-second limit. The
  // read must fail after some data but before all of it.
  ASSERT_TRUE(failure.has_value()) << "the whole body arrived within the limit";
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, 40u * 64u);
  EXPECT_NE(failure->what().find("timed out"), std::string::npos) << failure->what();
}

TEST_F(CurlClient, NeverUsesAProxyFromTheEnvironment) {
  server.route("/m", HttpsTestServer::file("direct"));
  testing::SilentListener proxy;
  const std::string proxyUrl = proxy.url("http", "");
  // Every common proxy variable points at a listener that never answers. The NO_PROXY variables
  // are unset so that nothing exempts 127.0.0.1.
  ScopedEnv vars[] = {{"http_proxy", proxyUrl},  {"HTTP_PROXY", proxyUrl}, {"https_proxy", proxyUrl},
                      {"HTTPS_PROXY", proxyUrl}, {"ALL_PROXY", proxyUrl},  {"all_proxy", proxyUrl},
                      {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};

  auto client = clientWith(std::chrono::seconds(5));
  auto response = client.Do(request("GET", server.url("/m")));
  ASSERT_TRUE(response.has_value()) << response.error().what();
  EXPECT_EQ(readAll(*response), "direct");

  // The same variables do reach a client that honours them: the probe's.
  CurlHTTPClient probe({.timeout = std::chrono::milliseconds(1500), .probe = true, .caFile = server.caFile()});
  EXPECT_FALSE(probe.Do(request("GET", server.url("/m"))).has_value());
}

TEST_F(CurlClient, ProbeTunnelsThroughAProxyAndReportsTheServersStatus) {
  server.route("/gone", HttpsTestServer::status(404));
  // Only the secure-proxy variables are set, since the request is HTTPS. tunnels() shows the
  // request really passed through the proxy.
  testing::ConnectProxy proxy;
  ScopedEnv vars[] = {{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", std::nullopt},
                      {"no_proxy", std::nullopt}};
  CurlHTTPClient probe({.timeout = std::chrono::seconds(5), .probe = true, .caFile = server.caFile()});
  auto response = probe.Do(request("HEAD", server.url("/gone")));
  ASSERT_TRUE(response.has_value()) << response.error().what();
  // The proxy's "200 Connection established" is not the answer.
  EXPECT_EQ(response->statusCode, 404);
  EXPECT_EQ(proxy.tunnels(), 1);
}

// Each request's client port is recorded under a lock, since the handler may run on server
// threads. A different port on consecutive requests means a new TCP connection.
TEST_F(CurlClient, EveryRequestGoesOutOnAFreshConnection) {
  std::mutex mutex;
  std::vector<int> clientPorts;
  server.route("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    clientPorts.push_back(req.remote_port);
    res.set_content("x", "text/plain");
  });
  auto client = clientWith();
  for (int i = 0; i < 3; ++i) {
    auto response = client.Do(request(i == 1 ? "HEAD" : "GET", server.url("/p")));
    ASSERT_TRUE(response.has_value()) << response.error().what();
    readAll(*response);
  }
  ASSERT_EQ(clientPorts.size(), 3u);
  EXPECT_NE(clientPorts[0], clientPorts[1]);
  EXPECT_NE(clientPorts[1], clientPorts[2]);
}

// /rN redirects to /r(N-1) and /r1 to /final, alternating 302 and 301. /r10 therefore needs ten
// redirects and /r11 eleven, one past the limit. /absolute checks a 307 to a full URL.
TEST_F(CurlClient, FollowsRedirectsUpToTen) {
  server.route("/final", HttpsTestServer::file("landed"));
  for (int i = 1; i <= 11; ++i) {
    server.route("/r" + std::to_string(i),
                 HttpsTestServer::redirect(i == 1 ? "/final" : "/r" + std::to_string(i - 1), i % 2 ? 302 : 301));
  }
  server.route("/absolute", HttpsTestServer::redirect(server.url("/final"), 307));
  auto client = clientWith();

  for (const char* path : {"/absolute", "/r1", "/r10"}) {
    auto response = client.Do(request("GET", server.url(path)));
    ASSERT_TRUE(response.has_value()) << path << ": " << response.error().what();
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(readAll(*response), "landed");
  }
  auto tooMany = client.Do(request("GET", server.url("/r11")));
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_NE(tooMany.error().what().find("stopped after 10 redirects"), std::string::npos) << tooMany.error().what();
}

// The plain server's GET count stays zero, so the downgrade is refused before any request reaches
// it.
TEST_F(CurlClient, RefusesARedirectFromHttpsToHttp) {
  HttpsTestServer plain(HttpsTestServer::Transport::PlainHttp);
  plain.route("/file", HttpsTestServer::file("downgraded"));
  server.route("/down", HttpsTestServer::redirect(plain.url("/file")));
  auto client = clientWith();
  auto response = client.Do(request("GET", server.url("/down")));
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().what().find("refusing redirect from https"), std::string::npos)
      << response.error().what();
  EXPECT_EQ(plain.count("GET", "/file"), 0u);

  // Plain HTTP to HTTPS is an upgrade and is followed.
  plain.route("/up", HttpsTestServer::redirect(server.url("/ok")));
  server.route("/ok", HttpsTestServer::file("secured"));
  auto up = client.Do(request("GET", plain.url("/up")));
  ASSERT_TRUE(up.has_value()) << up.error().what();
  EXPECT_EQ(readAll(*up), "secured");
}

TEST_F(CurlClient, VerifiesTheServerAgainstTheSystemTrustStore) {
  server.route("/m", HttpsTestServer::file("x"));
  // Without caFile the test server's certificate does not verify, and the zero count shows the
  // request never completed.
  CurlHTTPClient strict;  // what the program ships: system trust only
  auto response = strict.Do(request("GET", server.url("/m")));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(server.count("GET", "/m"), 0u);
}

TEST_F(CurlClient, RejectsSchemesOtherThanHttpAndHttps) {
  auto client = clientWith();
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
    auto response = client.Do(request("GET", url));
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_NE(response.error().what().find("unsupported protocol scheme"), std::string::npos)
        << response.error().what();
  }
}

// The error text starts with the method and the quoted URL, followed by the transport's reason.
TEST_F(CurlClient, ReportsTransportFailuresWithTheRequest) {
  testing::SilentListener silent;
  auto client = clientWith(std::chrono::milliseconds(500));
  auto response = client.Do(request("HEAD", silent.url("https", "/x")));
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().what().starts_with("HEAD \"" + silent.url("https", "/x") + "\": "))
      << response.error().what();
}

// close() is called twice to show a repeated close is accepted. A read afterwards must fail rather
// than return data or an end.
TEST_F(CurlClient, ClosingEarlyEndsTheBody) {
  server.route("/stall", server.stallAfter("abc", 100, std::chrono::seconds(30)));
  auto client = clientWith();
  auto response = client.Do(request("GET", server.url("/stall")));
  ASSERT_TRUE(response.has_value()) << response.error().what();
  response->body->close();
  response->body->close();
  std::vector<std::byte> buffer(8);
  EXPECT_FALSE(response->body->read(buffer).has_value());
}

// Each thread fetches its own 2 MiB body three times through the same client. The threads join at
// the block's end, before the bodies are compared.
TEST_F(CurlClient, ConcurrentRequestsFromTwoThreadsShareOneClient) {
  const std::string a = randomBytes(2 * 1024 * 1024, 1);
  const std::string b = randomBytes(2 * 1024 * 1024 + 5, 2);
  server.route("/a", HttpsTestServer::file(a));
  server.route("/b", HttpsTestServer::file(b));
  auto client = clientWith();
  std::string gotA, gotB;
  {
    std::jthread ta([&] {
      for (int i = 0; i < 3; ++i) {
        auto r = client.Do(request("GET", server.url("/a")));
        if (r) gotA = readAll(*r);
      }
    });
    std::jthread tb([&] {
      for (int i = 0; i < 3; ++i) {
        auto r = client.Do(request("GET", server.url("/b")));
        if (r) gotB = readAll(*r);
      }
    });
  }
  EXPECT_TRUE(gotA == a);
  EXPECT_TRUE(gotB == b);
}

}  // namespace
}  // namespace zovra
