/*
 * Runs each RunCase through both RunOutput and Run of realCommandRunner. It checks the combined
 * output and requires the same error message from both calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/services/command_runner.hpp"

namespace zovra {
namespace {

struct RunCase {
  const char* what;
  std::string tool;
  std::vector<std::string> args;
  std::string output;  // combined, in write order
  std::string error;   // empty: success
};

class RealCommandRunner : public ::testing::TestWithParam<RunCase> {};

// Output is compared even when the run fails, so partial output before an exit or a kill must be
// kept.
TEST_P(RealCommandRunner, RunOutputKeepsCombinedOutputAlsoOnFailure) {
  const auto& c = GetParam();
  realCommandRunner runner;
  const auto result = runner.RunOutput(c.tool, c.args);
  EXPECT_EQ(result.output, c.output);
  if (c.error.empty()) {
    EXPECT_TRUE(result.status) << result.status.error().what();
  } else {
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().what(), c.error);
  }
}

// Only the verdict and the message are compared here; Run's output is not checked.
TEST_P(RealCommandRunner, RunGivesTheSameVerdict) {
  const auto& c = GetParam();
  realCommandRunner runner;
  const auto result = runner.Run(c.tool, c.args);
  EXPECT_EQ(result.has_value(), c.error.empty());
  if (!result) {
    EXPECT_EQ(result.error().what(), c.error);
  }
}

// Each case's what is used as the test name, so it must be unique and contain only letters, digits
// and underscores. interleaved_streams expects the exact write order across stdout and stderr.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealCommandRunner,
    ::testing::Values(
        RunCase{"interleaved_streams", "sh", {"-c", "echo one; echo two >&2; echo three"}, "one\ntwo\nthree\n", ""},
        RunCase{"exit_status", "sh", {"-c", "echo partial; echo why >&2; exit 3"}, "partial\nwhy\n", "exit status 3"},
        RunCase{"killed", "sh", {"-c", "echo before; kill -KILL $$"}, "before\n", "signal: Killed"},
        // Arguments reach the tool verbatim: nothing is expanded or split.
        RunCase{"no_shell", "printf", {"%s|", "a b", "$HOME", ";", "*"}, "a b|$HOME|;|*|", ""},
        // Standard input is empty, so a reader ends at once.
        RunCase{"stdin_is_empty", "sh", {"-c", "cat; echo end"}, "end\n", ""},
        RunCase{"not_on_path", "zovra-no-such-tool", {}, "",
                "exec: \"zovra-no-such-tool\": executable file not found in $PATH"},
        RunCase{"missing_path", "/nonexistent/tool", {"x"}, "", "fork/exec /nonexistent/tool: No such file or directory"},
        RunCase{"large_output", "sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; echo"}, std::string(300000, 'a') + "\n",
                ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

}  // namespace
}  // namespace zovra
