#pragma once

// The HTTP seam: a request, a response whose body the caller pulls in chunks,
// and the client that performs one exchange.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/base/error.hpp"
#include "backend/logger/logger.hpp"

namespace zovra {

using HeaderMap = log::HeaderMap;

struct HTTPRequest {
  std::string method;
  std::string url;
  HeaderMap headers;
  // Replaces any earlier value of the header.
  void setHeader(std::string name, std::string value) { headers[std::move(name)] = {std::move(value)}; }
};

// Builds a request; fails when the URL cannot be parsed.
Result<HTTPRequest> newRequest(std::string method, std::string url);

// A response body still to be read. read() fills at most buffer.size() bytes
// and returns how many; 0 means the body has ended. close() may be called
// more than once; the destructor closes.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
  virtual void close() = 0;
};

struct HTTPResponse {
  int statusCode = 0;
  std::string status;        // "200 OK"
  HeaderMap headers;         // canonical names
  std::int64_t contentLength = -1;  // -1: not announced
  std::unique_ptr<ResponseBody> body;
};

// Performs one exchange and returns once the final response's headers are in.
// Safe for concurrent use.
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
};

}  // namespace zovra
