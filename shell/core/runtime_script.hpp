#pragma once

#include <span>
#include <string_view>

#include "shell/settings.hpp"

namespace shell {

// The page runtime (runtime.js), embedded into the program.
std::string_view runtimeScript();

namespace detail {
std::span<const EmbeddedFile> runtimeFiles();  // generated at build time
}

}  // namespace shell
