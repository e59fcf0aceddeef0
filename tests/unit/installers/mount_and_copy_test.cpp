/*
 * Tests DownloadService::mountAndCopyDMG with fake hdiutil and ditto runs. DmgRig builds a scratch
 * tree, points TMPDIR at it and hands a FakeCommandRunner to the service; its attach, copy and
 * detach helpers give the exact calls each test expects. The tests check the call sequence and log
 * lines on success, the clean-up of a stale mount point, the removal of an existing bundle, each
 * tool failure through a parameterised suite, and a mount point that cannot be created. The fake
 * tools here create nothing, so the mount point stays empty and no copied bundle appears.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/pipeline_support/fake_command_runner.hpp"
#include "tests/unit/pipeline_support/all_levels_log.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;
using testing::FakeCommandRunner;
using testing::ToolCall;
using testing::toolFailure;

// A service whose tools are faked, with TMPDIR and the destination in a
// scratch directory of the test.
struct DmgRig {
  // Members are initialised in declaration order, so root must come first and tmp before
  // mountPoint, which is built from it.
  testing::ScopedTempDir root{"zovra-dmg-test"};
  std::string tmp = root.file("tmp");
  std::string apps = root.file("Applications");
  std::string image = root.file("Halvorine.dmg");
  std::string mountPoint = tmp + "/halvorine_mount";
  // Held by pointer so the constructor can pick the TMPDIR value; it is set before the service is
  // built.
  std::unique_ptr<testing::ScopedEnv> tmpdir;
  std::shared_ptr<FakeCommandRunner> runner;
  DownloadService service;
  testing::AllLevelsLog logs;

  // An empty tmpdirValue means the rig's own tmp directory; an empty responder leaves every tool
  // run succeeding.
  explicit DmgRig(FakeCommandRunner::Responder responder = {}, std::string tmpdirValue = {})
      : tmpdir(std::make_unique<testing::ScopedEnv>("TMPDIR", tmpdirValue.empty() ? tmp : tmpdirValue)),
        runner(std::make_shared<FakeCommandRunner>(std::move(responder))),
        service(nullptr, std::make_shared<testing::RecordingEmitter>(), nullptr, std::make_shared<osFS>(), runner) {
    // The image holds dummy bytes, since only the fake hdiutil ever sees it.
    fs::create_directories(tmp);
    fs::create_directories(apps);
    testing::writeFile(image, "image");
  }
  Result<void> install() { return service.mountAndCopyDMG(image, "Halvorine.app", apps); }

  ToolCall attach() const {
    // The last field is withOutput; only the stale-mount detach runs with it false, as
    // detach(false) shows.
    return {"hdiutil", {"attach", image, "-mountpoint", mountPoint, "-nobrowse", "-quiet"}, true};
  }
  ToolCall copy() const { return {"ditto", {mountPoint + "/Halvorine.app", apps + "/Halvorine.app"}, true}; }
  ToolCall detach(bool withOutput = true) const { return {"hdiutil", {"detach", mountPoint, "-force"}, withOutput}; }
};

using StepMatcher = bool (*)(const ToolCall&);
// hdiutil calls are told apart by their first argument, ditto calls by tool name.
bool isAttach(const ToolCall& call) { return call.args.front() == "attach"; }
bool isCopy(const ToolCall& call) { return call.tool == "ditto"; }
bool isDetach(const ToolCall& call) { return call.args.front() == "detach"; }

// Fails the runs that match with the given output.
FakeCommandRunner::Responder failing(StepMatcher step, std::string output) {
  // step and output are captured by value so the responder outlives this call; unmatched runs
  // succeed with empty output.
  return [=](const ToolCall& call) { return step(call) ? toolFailure(output) : CommandOutput{}; };
}

TEST(MountAndCopyDMG, AttachesCopiesAndDetachesWithTheExactCommandLines) {
  DmgRig rig;
  ASSERT_TRUE(rig.install()) << rig.install().error().what();
  EXPECT_EQ(rig.runner->calls(), (std::vector<ToolCall>{rig.attach(), rig.copy(), rig.detach()}));
  EXPECT_EQ(rig.logs.messages(), (std::vector<std::string>{"Mounting DMG", "Copying application", "Unmounting DMG"}));
  const auto copying = rig.logs.find("Copying application");
  EXPECT_EQ(testing::attrText(*copying, "src"), rig.mountPoint + "/Halvorine.app");
  EXPECT_EQ(testing::attrText(*copying, "dest"), rig.apps);
  EXPECT_EQ(testing::attrText(*rig.logs.find("Mounting DMG"), "path"), rig.mountPoint);
  // The mount point stays behind, empty.
  EXPECT_TRUE(fs::is_directory(rig.mountPoint));
  EXPECT_TRUE(fs::is_empty(rig.mountPoint));
  EXPECT_TRUE(fs::exists(rig.image));
}

TEST(MountAndCopyDMG, MountPointFollowsTmpdirWithATrailingSeparator) {
  // Passing an empty value makes the rig use its own tmp, then TMPDIR is overridden with a
  // trailing "//"; attach must still name tmp + "/halvorine_mount" with a single separator.
  DmgRig rig({}, "");
  testing::ScopedEnv trailing("TMPDIR", rig.tmp + "//");
  ASSERT_TRUE(rig.install());
  EXPECT_EQ(rig.runner->calls().front(), rig.attach());
}

TEST(MountAndCopyDMG, StaleMountPointIsDetachedRemovedAndMadeAgain) {
  // The forced detach of a stale mount point fails when nothing is attached;
  // that must not matter.
  DmgRig rig([](const ToolCall& call) {
    // Only runs without output capture fail, which is just the stale detach; the final detach with
    // output succeeds.
    return !call.withOutput ? toolFailure("hdiutil: detach failed - No such file or directory\n") : CommandOutput{};
  });
  fs::create_directories(rig.mountPoint);
  // A left-over file inside the mount point; the empty mount point checked below shows the stale
  // directory was removed and made again.
  testing::writeFile(rig.mountPoint + "/left-over", "x");
  ASSERT_TRUE(rig.install());
  EXPECT_EQ(rig.runner->calls(),
            (std::vector<ToolCall>{rig.detach(false), rig.attach(), rig.copy(), rig.detach()}));
  EXPECT_EQ(rig.logs.messages().front(), "Cleaning up existing mount point");
  EXPECT_EQ(testing::attrText(*rig.logs.find("Cleaning up existing mount point"), "path"), rig.mountPoint);
  EXPECT_TRUE(fs::is_empty(rig.mountPoint));
}

TEST(MountAndCopyDMG, ExistingBundleIsRemovedBeforeTheCopy) {
  DmgRig rig;
  const std::string bundle = rig.apps + "/Halvorine.app";
  fs::create_directories(bundle + "/Contents");
  ASSERT_TRUE(rig.install());
  // The removal is seen through the log line, because the fake ditto puts nothing back.
  EXPECT_FALSE(fs::exists(bundle));  // the fake copy put nothing back
  const auto removing = rig.logs.find("Removing existing app");
  ASSERT_TRUE(removing);
  EXPECT_EQ(testing::attrText(*removing, "path"), bundle);
}

// callsMade counts runs up to and including the failing one, so nothing runs after a failure: 1
// for attach, 2 for copy, 3 for detach.
struct ToolFailureCase {
  StepMatcher step;
  const char* logLine;
  const char* errorPrefix;
  std::size_t callsMade;
};

class MountAndCopyToolFailure : public ::testing::TestWithParam<ToolFailureCase> {};

TEST_P(MountAndCopyToolFailure, IsLoggedWithTheOutputAndReturnedWithIt) {
  const auto& c = GetParam();
  const std::string output = "tool said no\nsecond line\n";
  DmgRig rig(failing(c.step, output));
  const auto result = rig.install();
  ASSERT_FALSE(result);
  // The message is prefix, then cause, then ", output: " and the tool output verbatim, e.g.
  // "failed to mount DMG: exit status 1, output: tool said no\nsecond line\n".
  EXPECT_EQ(result.error().what(), std::string(c.errorPrefix) + "exit status 1, output: " + output);
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->what(), "exit status 1");
  EXPECT_EQ(rig.runner->calls().size(), c.callsMade);
  const auto logged = rig.logs.find(c.logLine);
  ASSERT_TRUE(logged);
  // Tool failures are logged at Info level, with the full output as an attribute.
  EXPECT_EQ(logged->level, log::Level::Info);
  EXPECT_EQ(testing::attrText(*logged, "output"), output);
  // The mount point directory survives every failing step.
  EXPECT_TRUE(fs::is_directory(rig.mountPoint));
}

INSTANTIATE_TEST_SUITE_P(Steps, MountAndCopyToolFailure,
                         ::testing::Values(ToolFailureCase{isAttach, "Mount command failed", "failed to mount DMG: ", 1},
                                           ToolFailureCase{isCopy, "Copy command failed", "failed to copy app: ", 2},
                                           ToolFailureCase{isDetach, "Unmount command failed",
                                                           "failed to unmount DMG: ", 3}));

TEST(MountAndCopyDMG, MountPointThatCannotBeCreatedRunsNoTool) {
  DmgRig rig;
  testing::writeFile(rig.root.file("plain-file"), "");
  // TMPDIR names a regular file, so the mount point under it cannot be made and the call fails
  // before any tool runs.
  testing::ScopedEnv fileAsTmp("TMPDIR", rig.root.file("plain-file"));
  const auto result = rig.install();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().what().starts_with("failed to create mount point: ")) << result.error().what();
  EXPECT_TRUE(rig.runner->calls().empty());
}

}  // namespace
}  // namespace zovra
