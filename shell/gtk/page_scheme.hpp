#pragma once

#include <span>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/settings.hpp"

namespace shell::gtk {

// Serves the embedded files under zovra://app/ from memory, each response
// with its content type and the page's Content-Security-Policy.
void registerPageScheme(WebKitWebContext* context, std::span<const EmbeddedFile> files, std::string root);

}  // namespace shell::gtk
