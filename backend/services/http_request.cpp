/*
 * Checks a URL with libcurl's parser before building a request; the parse handle is freed at once
 * and only the given strings are kept.
 */
#include <curl/curl.h>

#include <utility>

#include "backend/services/http_client.hpp"
#include "backend/services/str_cat.hpp"

namespace zovra {

Result<HTTPRequest> newRequest(std::string method, std::string url) {
  // Rejected before curl sees it, with a message naming the empty URL.
  if (url.empty()) return fail(strCat("parse \"", url, "\": empty url"));
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return fail(strCat("parse \"", url, "\": out of memory"));
  // The scheme is checked when the request is sent, not here.
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return fail(strCat("parse \"", url, "\": ", curl_url_strerror(rc)));
  return HTTPRequest{.method = std::move(method), .url = std::move(url), .headers = {}};
}

}  // namespace zovra
