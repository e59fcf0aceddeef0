/*
 * Probes a URL with a HEAD request under a five-second timeout, returning true only for a 200
 * response and false for any failure.
 */
#include <chrono>

#include "backend/services/curl_http_client.hpp"
#include "backend/services/download.hpp"

namespace zovra {

bool IsRemoteAvailable(const std::string& url) {
  auto request = newRequest("HEAD", url);
  if (!request) return false;
  CurlHTTPClient client(CurlClientSettings{.timeout = std::chrono::seconds(5), .probe = true, .caFile = {}});
  auto response = client.Do(*request);
  if (!response) return false;
  response->body->close();
  return response->statusCode == 200;
}

}  // namespace zovra
