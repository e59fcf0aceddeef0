#pragma once

// The page's built files, embedded into the program when it is built; every
// path starts with "frontend/dist/".

#include <span>

#include "shell/settings.hpp"

namespace zovra {

std::span<const shell::EmbeddedFile> frontendAssets();

}  // namespace zovra
