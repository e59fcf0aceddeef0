/*
 * Fetches the update manifest over HTTP and decodes it into a LatestInfo holding one AppInfo per
 * application. GetLatestInfo sends a GET with no-cache headers, reads the whole body into memory
 * and passes the text to decodeLatestInfo. That function walks the top-level object and hands each
 * recognised member to decodeAppInfo, which fills text fields through decodeText. Keys match
 * case-insensitively, unknown keys are skipped, and absent or null fields keep their defaults.
 * Each decoding error names the path of the offending value.
 */
#include <array>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/base/scope_exit.hpp"
#include "backend/logger/logger.hpp"
#include "backend/services/download.hpp"
#include "backend/services/str_cat.hpp"

namespace zovra {

const std::string latestInfoURL = ZOVRA_MANIFEST_URL;

namespace {

using Json = nlohmann::ordered_json;

// Only the key is lowered, so name must already be lower-case: sameKey("URL", "url") is true, but
// sameKey("url", "URL") is false.
bool sameKey(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != name[i]) return false;
  }
  return true;
}

// Members are applied in document order, so of two keys that differ only in
// case the later one wins; null leaves what is there.
Result<void> decodeText(const Json& value, std::string& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_string()) return fail(strCat("cannot decode ", value.type_name(), " into ", where, ": want text"));
  out = value.get<std::string>();
  return {};
}

Result<void> decodeAppInfo(const Json& value, AppInfo& out, std::string_view where) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail(strCat("cannot decode ", value.type_name(), " into ", where, ": want an object"));
  for (const auto& [key, member] : value.items()) {
    // Keys other than these three are ignored; the error path uses the keys as written in the
    // document, for example "Halvorine.URL".
    std::string* field = sameKey(key, "version") ? &out.Version
                         : sameKey(key, "url")   ? &out.URL
                         : sameKey(key, "sha256") ? &out.SHA256
                                                  : nullptr;
    if (field == nullptr) continue;
    if (auto r = decodeText(member, *field, strCat(where, ".", key)); !r) return r;
  }
  return {};
}

}  // namespace

Result<LatestInfo> decodeLatestInfo(std::string_view json) {
  Json doc;
  try {
    // A malformed document becomes an error carrying the parser's message instead of an exception.
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  LatestInfo info;
  // A literal null document decodes to an empty LatestInfo rather than failing.
  if (doc.is_null()) return info;
  if (!doc.is_object()) return fail(strCat("cannot decode ", doc.type_name(), " into the manifest: want an object"));
  for (const auto& [key, member] : doc.items()) {
    AppInfo* app = sameKey(key, "halvorine") ? &info.Halvorine : sameKey(key, "pimbrasco") ? &info.Pimbrasco : nullptr;
    if (app == nullptr) continue;
    // Moves the void result's error into this function's result type; the first bad member stops
    // decoding.
    if (auto r = decodeAppInfo(member, *app, key); !r) return std::unexpected(r.error());
  }
  return info;
}

Result<LatestInfo> DownloadService::GetLatestInfo() {
  log::Info("Fetching latest version info", "url", manifestURL_);

  auto request = newRequest("GET", manifestURL_);
  if (!request) {
    log::Error("Failed to create request", "error", request.error());
    return fail("failed to create request", request.error());
  }
  // These three headers ask every cache on the way for a fresh copy, so a newly published version
  // is seen at once.
  request->setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
  request->setHeader("Pragma", "no-cache");
  request->setHeader("Expires", "0");
  log::Info("Request headers", "headers", request->headers);

  auto response = client_->Do(*request);
  if (!response) {
    log::Error("Failed to fetch latest info", "error", response.error());
    return fail("failed to fetch latest info", response.error());
  }
  ResponseBody& body = *response->body;
  // Set up only once a response exists, so the body is closed on every return below, including
  // status and read failures.
  ScopeExit closeBody([&] { body.close(); });

  log::Info("Response status", "status", response->status);
  log::Info("Response headers", "headers", response->headers);
  // Any status other than 200 is an error, and the body is left unread.
  if (response->statusCode != 200) {
    log::Error("Failed to fetch latest info", "status_code", response->statusCode);
    return fail(strCat("failed to fetch latest info: server returned ", response->statusCode));
  }

  std::string text;
  std::array<std::byte, 32 * 1024> chunk;
  for (;;) {
    auto n = body.read(chunk);
    if (!n) {
      log::Error("Failed to read response body", "error", n.error());
      return fail("failed to read response body", n.error());
    }
    // A zero-byte read marks the end of the body.
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  log::Info("Raw JSON response", "body", text);

  auto info = decodeLatestInfo(text);
  if (!info) {
    log::Error("Failed to decode latest info", "error", info.error());
    return fail("failed to decode latest info", info.error());
  }
  log::Info("Successfully fetched latest info", "halvorine_version", info->Halvorine.Version, "pimbrasco_version",
            info->Pimbrasco.Version, "pimbrasco_url", info->Pimbrasco.URL, "request_url", request->url);
  return info;
}

}  // namespace zovra
