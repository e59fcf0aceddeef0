#pragma once

// What the stand-ins share: messages in the tools' own style and running a
// helper program.

#include <string>
#include <string_view>
#include <vector>

#include "backend/services/command_runner.hpp"

namespace zovra::standin {

// Prints "<tool>: <message>" on stderr and returns the failure status 1.
int failWith(std::string_view tool, std::string_view message);

// The path without trailing separators ("/" stays "/").
std::string withoutTrailingSlash(std::string path);

// Runs a helper with an argument vector, never through a shell; output of
// stdout and stderr together.
CommandOutput runHelper(const std::string& program, const std::vector<std::string>& args);

}  // namespace zovra::standin
