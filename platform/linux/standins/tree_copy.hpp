#pragma once

// Copies a file, a symbolic link or a whole tree, keeping modes and links.

#include <string>

#include "backend/base/error.hpp"

namespace zovra::standin {

// Copies src onto dest: a directory is merged into dest (created with its
// parents when missing), a file or link replaces whatever non-directory is at
// dest. Links are copied as links, never followed.
Result<void> copyTree(const std::string& src, const std::string& dest);

}  // namespace zovra::standin
