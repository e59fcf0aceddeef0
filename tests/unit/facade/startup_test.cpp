// Start-up: stopping old copies, removing old bundles, the ready events and
// the page's log subscription.

#include <filesystem>
#include <fstream>

#include "facade_fixture.hpp"

namespace facade_test {
namespace {

namespace fs = std::filesystem;
using zovra::log::Level;

// The order startup and killProcesses must produce: two pkill -f runs per name, lower-case
// spelling before capitalised, with pimbrasco's pair first.
const std::vector<RecordedCommand> kPkillRuns = {
    {"pkill", {"-f", "pimbrasco"}},
    {"pkill", {"-f", "Pimbrasco"}},
    {"pkill", {"-f", "halvorine"}},
    {"pkill", {"-f", "Halvorine"}},
};

// No bundles exist under the fixture's root here, so startup emits only the two ready events and
// runs no removal.
TEST_F(FacadeTest, StartupOnACleanMachineAnnouncesPimbrascoThenHalvorine) {
  app->startup(ctx);

  const auto events = ctx.events();
  ASSERT_EQ(events.size(), 2u);
  const char* expectedNames[] = {"Pimbrasco", "Halvorine"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expectedNames[i]);
    EXPECT_EQ(events[i].name, "progress");
    ASSERT_TRUE(events[i].payload.has_value());
    const auto& payload = *events[i].payload;
    // Exactly three keys (name, status and progress), so an extra key fails the test.
    EXPECT_EQ(payload.size(), 3u);
    EXPECT_EQ(payloadText(payload, "name"), expectedNames[i]);
    EXPECT_EQ(payloadText(payload, "status"), "Ready to install");
    // The ready shape carries an integer, not a float.
    ASSERT_TRUE(payload.contains("progress"));
    // Compared against an std::int64_t Value, so a payload holding 0.0 as a double would not
    // match.
    EXPECT_EQ(payload.at("progress"), shell::Value(std::int64_t{0}));
  }

  EXPECT_EQ(runner->commands(), kPkillRuns);
  EXPECT_EQ(ctx.logLevels(), std::vector<shell::LogLevel>{shell::LogLevel::Info});
  EXPECT_EQ(ctx.subscriptions(), std::vector<std::string>{"frontend:log"});
  // The service factory must be handed this context exactly once.
  EXPECT_EQ(serviceContexts, std::vector<shell::Context*>{&ctx});
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Application starting up", "Killing existing processes",
                                                       "Checking for existing installations"}))
      << "no removal is logged when no bundle exists";
}

// Bundles are made Halvorine first, so the pimbrasco-first order checked below comes from startup
// itself and not from creation order.
TEST_F(FacadeTest, StartupRemovesOldBundlesPimbrascoFirst) {
  makeBundle("Halvorine.app");
  makeBundle("pimbrasco.app");

  app->startup(ctx);

  EXPECT_FALSE(fs::exists(bundle("Halvorine.app")));
  EXPECT_FALSE(fs::exists(bundle("pimbrasco.app")));
  const auto removals = logged("Removing application");
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(attrText(removals[0], "path"), bundle("pimbrasco.app"));
  EXPECT_EQ(attrText(removals[1], "path"), bundle("Halvorine.app"));
}

// The bundle path is a symlink to a real directory; removal must drop the link without following
// it into the target.
TEST_F(FacadeTest, CleanupRemovesALinkedBundleButNotWhatItPointsTo) {
  const fs::path elsewhere = fs::path(scratch.path()) / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "user data";
  fs::create_directory_symlink(elsewhere, bundle("Halvorine.app"));

  app->cleanupExisting();

  // symlink_status looks at the link itself, so this passes only if the link is gone and not
  // merely its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bundle("Halvorine.app"))));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  EXPECT_EQ(logged("Removing application").size(), 1u);
}

TEST_F(FacadeTest, CleanupSkipsABundleThatCannotBeExamined) {
  // A dangling link cannot be examined through: it is left alone, unlogged.
  fs::create_symlink(fs::path(root) / "gone", bundle("pimbrasco.app"));

  app->cleanupExisting();

  // is_symlink does not follow the link, so it checks that the dangling link is still in place.
  EXPECT_TRUE(fs::is_symlink(bundle("pimbrasco.app")));
  EXPECT_TRUE(logged("Removing application").empty());
}

TEST_F(FacadeTest, KillProcessesGoesOnWhenPkillFails) {
  // Every pkill run fails here, yet all four are still made, and no failure is logged beyond the
  // one opening message.
  auto failing = std::make_shared<FakeRunner>([](const RecordedCommand&) { return zovra::fail("exit status 1"); });
  zovra::App withFailingTools([](shell::Context*, std::shared_ptr<zovra::EventEmitter>) { return nullptr; }, failing,
                              root, [](const std::string&) { return true; });

  withFailingTools.killProcesses();

  EXPECT_EQ(failing->commands(), kPkillRuns);
  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"Killing existing processes"});
}

}  // namespace
}  // namespace facade_test
