#pragma once

// How the embedded page is addressed and served: its origin, the mapping of
// request paths onto the embedded files, content types and the page's
// Content-Security-Policy. Nothing here touches the disk.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/settings.hpp"

namespace shell {

inline constexpr std::string_view kPageScheme = "zovra";
inline constexpr std::string_view kPageOrigin = "zovra://app";
inline constexpr std::string_view kPageUrl = "zovra://app/";

// Scripts and fonts only from the page itself; inline style attributes are
// allowed because the page sizes and colours its bars with them. No
// connections, frames, plugins or form targets anywhere.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' data:; connect-src 'none'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

struct PageResponse {
  int status = 404;
  std::string_view contentType;
  std::string_view body;
};

// True for the embedded page's own URLs, "zovra://app/..." (and the bare origin).
bool isPageUri(std::string_view uri);

// The content type for a file name, by its extension.
std::string_view contentTypeFor(std::string_view fileName);

// Serves "/" as index.html and "/assets/..." from the files under root; every
// other path, and a missing file, is a 404.
PageResponse resolvePageRequest(std::span<const EmbeddedFile> files, std::string_view root,
                                std::string_view requestPath);

}  // namespace shell
