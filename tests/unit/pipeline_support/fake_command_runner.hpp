#pragma once

// A CommandRunner that runs nothing: it records every call and answers with
// what the test's responder returns (success with no output by default).

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/command_runner.hpp"

namespace zovra::testing {

struct ToolCall {
  std::string tool;
  std::vector<std::string> args;
  bool withOutput = false;  // RunOutput rather than Run

  bool operator==(const ToolCall&) const = default;
};

class FakeCommandRunner final : public CommandRunner {
 public:
  using Responder = std::function<CommandOutput(const ToolCall&)>;

  explicit FakeCommandRunner(Responder responder = {}) : responder_(std::move(responder)) {}

  Result<void> Run(const std::string& tool, const std::vector<std::string>& args) override;
  CommandOutput RunOutput(const std::string& tool, const std::vector<std::string>& args) override;

  std::vector<ToolCall> calls() const;

 private:
  CommandOutput answer(ToolCall call);

  Responder responder_;
  mutable std::mutex mutex_;
  std::vector<ToolCall> calls_;
};

// A failed tool run as the real runner reports it.
CommandOutput toolFailure(std::string output, int status = 1);

}  // namespace zovra::testing
