/*
 * Run and RunOutput both go through answer, which records the call together with whether output
 * was wanted, then returns the responder's result. Run keeps only the status. toolFailure builds
 * the failed-output shape, with "exit status N" as the error.
 */
#include "tests/unit/pipeline_support/fake_command_runner.hpp"

namespace zovra::testing {

Result<void> FakeCommandRunner::Run(const std::string& tool, const std::vector<std::string>& args) {
  return answer({tool, args, false}).status;
}

CommandOutput FakeCommandRunner::RunOutput(const std::string& tool, const std::vector<std::string>& args) {
  return answer({tool, args, true});
}

CommandOutput FakeCommandRunner::answer(ToolCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // The responder runs after the lock is released, so it may call calls() without deadlocking.
  // Without a responder, the default CommandOutput is returned.
  return responder_ ? responder_(call) : CommandOutput{};
}

std::vector<ToolCall> FakeCommandRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

CommandOutput toolFailure(std::string output, int status) {
  return {std::move(output), std::unexpected(Error("exit status " + std::to_string(status)))};
}

}  // namespace zovra::testing
