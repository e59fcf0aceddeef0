#pragma once

#include <string>
#include <vector>

#include "backend/base/error.hpp"

namespace zovra {

struct CommandOutput {
  std::string output;    // stdout and stderr together, in write order
  Result<void> status;   // an error for a start failure, non-zero exit or signal
};

// Runs system tools to completion. Safe for concurrent use.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Output discarded.
  virtual Result<void> Run(const std::string& tool, const std::vector<std::string>& args) = 0;
  // Combined output kept, also when the tool fails.
  virtual CommandOutput RunOutput(const std::string& tool, const std::vector<std::string>& args) = 0;
};

// Child processes through posix_spawn, with the program's environment and
// working directory, no standard input; a name without a slash is looked up
// on PATH.
class realCommandRunner final : public CommandRunner {
 public:
  Result<void> Run(const std::string& tool, const std::vector<std::string>& args) override;
  CommandOutput RunOutput(const std::string& tool, const std::vector<std::string>& args) override;
};

}  // namespace zovra
