#pragma once

// The real HTTPClient over libcurl. Every exchange gets its own easy and
// multi handle; the response body is pulled by ResponseBody::read, which
// drives the transfer on the caller's thread (no thread per request).

#include <chrono>
#include <string>

#include "backend/services/http_client.hpp"

namespace zovra {

struct CurlClientSettings {
  // Covers the whole exchange: connecting, redirects and the entire body.
  std::chrono::milliseconds timeout = std::chrono::seconds(600);
  // The availability probe's client: proxies taken from the environment,
  // connection reuse and HTTP/2 allowed. Otherwise every request goes out on
  // a fresh HTTP/1.1 connection, closed afterwards, and never via a proxy.
  bool probe = false;
  // A CA bundle to trust instead of the system's. Only tests set it; the
  // program always verifies against the system trust store.
  std::string caFile;
};

inline constexpr int kMaxRedirects = 10;

// Safe for concurrent use: the client only holds its settings.
class CurlHTTPClient final : public HTTPClient {
 public:
  explicit CurlHTTPClient(CurlClientSettings settings = {});
  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  CurlClientSettings settings_;
};

// "Content-Type", "X-Request-Id": the first letter and every letter after a
// hyphen upper case, the rest lower case. Names with characters that cannot
// appear in a header name are left as they are.
std::string canonicalHeaderName(std::string_view name);

}  // namespace zovra
