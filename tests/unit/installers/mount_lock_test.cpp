#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/pipeline_support/fake_command_runner.hpp"

namespace zovra {
namespace {

using testing::ToolCall;

// Two installations from disk images share one mount point, so the second
// must not attach before the first has detached. The fake tools are slow
// enough that an unguarded run would interleave.
TEST(MountAndCopyDMGLock, ConcurrentCallsRunOneAfterTheOther) {
  testing::ScopedTempDir root("zovra-dmg-lock");
  testing::ScopedEnv tmpdir("TMPDIR", root.path());
  auto runner = std::make_shared<testing::FakeCommandRunner>([](const ToolCall&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return CommandOutput{};
  });
  DownloadService service(nullptr, std::make_shared<testing::RecordingEmitter>(), nullptr, std::make_shared<osFS>(),
                          runner);
  std::filesystem::create_directories(root.file("A"));
  std::filesystem::create_directories(root.file("B"));

  Result<void> first, second;
  {
    std::jthread a([&] { first = service.mountAndCopyDMG(root.file("a.dmg"), "Halvorine.app", root.file("A")); });
    std::jthread b([&] { second = service.mountAndCopyDMG(root.file("b.dmg"), "Halvorine.app", root.file("B")); });
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);

  // Whichever ran first, each run's steps are contiguous: attach, copy,
  // detach, and the second begins with the stale-mount clean-up.
  std::vector<std::string> steps;
  for (const auto& call : runner->calls()) {
    steps.push_back(call.tool == "ditto" ? "copy" : call.args.front() + (call.withOutput ? "" : "-stale"));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"attach", "copy", "detach", "detach-stale", "attach", "copy", "detach"}));
}

}  // namespace
}  // namespace zovra
