/*
 * Serves the page's files from an embedded list. resolvePageRequest percent-decodes the request
 * path, maps "/" and "/index.html" to index.html and "/assets/..." to itself, prefixes the root,
 * and looks up that exact path. contentTypeFor picks the type from the last extension. Any refusal
 * returns a default-constructed PageResponse.
 */
#include "shell/core/page_routes.hpp"

#include <array>
#include <utility>

namespace shell {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; a malformed escape makes the whole path unusable.
std::optional<std::string> decodePath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // An escape needs two more characters, so "%4" at the end is refused, while "%41" decodes to
    // 'A'.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hexValue(path[i + 1]);
    const int low = hexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// A linear search with exact comparison; the first file with that path wins.
const EmbeddedFile* findFile(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

}  // namespace

bool isPageUri(std::string_view uri) {
  // Matches the bare origin exactly, or anything that starts with the page URL.
  if (uri == kPageOrigin) return true;
  return uri.starts_with(kPageUrl);
}

std::string_view contentTypeFor(std::string_view fileName) {
  // Only the text after the last dot counts, and case matters: "app.min.js" is JavaScript, while
  // "LOGO.PNG" falls back to octet-stream.
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const auto extension = fileName.substr(dot);
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

PageResponse resolvePageRequest(std::span<const EmbeddedFile> files, std::string_view root,
                                std::string_view requestPath) {
  // Decoding comes before every check, so an encoded "%2e%2e" is still caught as "..".
  const auto decoded = decodePath(requestPath);
  if (!decoded) return {};
  std::string_view path = *decoded;
  std::string relative;
  if (path == "/" || path.empty() || path == "/index.html") {
    relative = "index.html";
  } else if (path.starts_with("/assets/") && path.size() > 8) {
    relative = path.substr(1);
  } else {
    return {};
  }
  // Only exact names of embedded files are served, so "..", "//" and the like
  // find nothing; refuse them outright all the same.
  if (relative.find("..") != std::string::npos || relative.find("//") != std::string::npos) return {};
  std::string fullPath(root);
  // Puts exactly one slash between root and the relative path: root "web" gives "web/index.html",
  // and an empty root leaves the path unchanged.
  if (!fullPath.empty() && fullPath.back() != '/') fullPath += '/';
  fullPath += relative;
  const EmbeddedFile* file = findFile(files, fullPath);
  if (!file) return {};
  // The type comes from the relative name, and the body is the embedded file's data.
  return PageResponse{200, contentTypeFor(relative), file->data};
}

}  // namespace shell
