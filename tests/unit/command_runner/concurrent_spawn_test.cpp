#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/services/command_runner.hpp"

namespace zovra {
namespace {

// The descriptors a freshly started tool holds.
std::string childDescriptors(realCommandRunner& runner) {
  return runner.RunOutput("sh", {"-c", "ls /proc/$$/fd"}).output;
}

// While one run's output pipe is open, a tool started from another thread
// must not inherit it: it would hold the first run's pipe open and make that
// run wait for it.
TEST(RealCommandRunnerConcurrency, ToolsStartedMeanwhileInheritNoPipe) {
  realCommandRunner runner;
  const std::string baseline = childDescriptors(runner);
  std::vector<std::string> during;
  {
    std::jthread slow([&] { EXPECT_EQ(runner.RunOutput("sh", {"-c", "sleep 0.5; echo done"}).output, "done\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) during.push_back(childDescriptors(runner));
  }
  for (const auto& fds : during) EXPECT_EQ(fds, baseline);
}

TEST(RealCommandRunnerConcurrency, ParallelRunsKeepTheirOwnOutput) {
  realCommandRunner runner;
  std::vector<std::string> outputs(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int k = 0; k < 10; ++k) {
          const auto result = runner.RunOutput("sh", {"-c", "echo $0; echo $0 >&2", std::to_string(i)});
          if (!result.status || result.output != std::to_string(i) + "\n" + std::to_string(i) + "\n") {
            outputs[i] = result.output;
            return;
          }
        }
        outputs[i] = "ok";
      });
    }
  }
  for (const auto& output : outputs) EXPECT_EQ(output, "ok");
}

}  // namespace
}  // namespace zovra
