// The whole installation with nothing faked: the HTTPS release server, the
// real command runner and the stand-ins, into the sandbox's /Applications.
// Runs only inside scripts/sandbox.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "backend/services/download.hpp"
#include "tests/integration/orchestration/release_fixture.hpp"
#include "tests/integration/standins/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;

// Builds an application bundle under src in a scratch directory, packs src with the given packer
// into release.pkg, and returns the package's bytes, read while work is still in scope.
std::string packed(const std::function<void(const std::string& source, const std::string& package)>& pack,
                   const std::string& bundle, const std::string& executable, const std::string& script) {
  testing::ScopedTempDir work("zovra-package");
  testing::makeBundle(work.file("src/" + bundle), executable, script);
  pack(work.file("src"), work.file("release.pkg"));
  return testing::readFile(work.file("release.pkg"));
}

class RealInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Refuse to touch a real machine's /Applications.
    ASSERT_NE(std::getenv("ZOVRA_SANDBOX"), nullptr) << "run through scripts/sandbox";
    testing::useStandins();
  }
  void SetUp() override {
    fs::create_directories(tmp);
    release.publish();
  }
  // Removes both bundles after every test, so the next one starts with neither application
  // installed.
  void TearDown() override {
    fs::remove_all("/Applications/Halvorine.app");
    fs::remove_all("/Applications/pimbrasco.app");
  }

  std::string marker(const std::string& app) const { return root.file(app + "-started"); }
  // Each bundle's executable is this script, which only touches a marker under root; the marker is
  // how a test sees that open really launched it.
  std::string appScript(const std::string& app) const { return "#!/bin/sh\ntouch '" + marker(app) + "'\n"; }

  testing::ScopedTempDir root{"zovra-real-install"};
  std::string tmp = root.file("T");
  testing::ScopedEnv tmpdir{"TMPDIR", tmp};
  // Both packages are built while the fixture is constructed, from scripts that name files under
  // root, so root must be declared above release.
  testing::ReleaseServer release{
      packed(testing::makeIsoImage, "Halvorine.app", "Halvorine", appScript("halvorine")),
      packed(testing::makeZip, "pimbrasco.app", "pimbrasco", appScript("pimbrasco"))};
  testing::InertContext context;
  std::shared_ptr<testing::RecordingEmitter> events = std::make_shared<testing::RecordingEmitter>();
  // The real command runner, so every tool call in these tests executes.
  std::unique_ptr<DownloadService> service =
      release.service(&context, events, std::make_shared<realCommandRunner>());
};

bool waitForFile(const std::string& path) {
  // Polls up to 200 times, 25 ms apart, about five seconds in all, then reports whether the file
  // appeared.
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(path);
}

TEST_F(RealInstall, BothApplicationsInstallAndOpen) {
  // Neither application is installed yet, because TearDown removed both bundles.
  EXPECT_EQ(service->CheckApplications(), (std::array<bool, 2>{false, false}));
  ASSERT_TRUE(service->DownloadAndInstallAll());
  EXPECT_EQ(testing::eventSummary(events->eventsFor("Halvorine")),
            (std::vector<std::string>{"download", "progress 90 Unpacking DMG...", "progress 100 Installed", "complete"}));
  EXPECT_EQ(testing::eventSummary(events->eventsFor("Pimbrasco")),
            (std::vector<std::string>{"download", "progress 90 Extracting...", "progress 100 Installed", "complete"}));
  testing::expectBundle("/Applications/Halvorine.app", "Halvorine");
  testing::expectBundle("/Applications/pimbrasco.app", "pimbrasco");
  EXPECT_EQ(testing::listDir(tmp), std::vector<std::string>{"halvorine_mount"});
  EXPECT_EQ(service->CheckApplications(), (std::array<bool, 2>{true, true}));

  // open can return before the launched script has run, hence the waits for its markers below.
  ASSERT_TRUE(service->OpenHalvorine());
  ASSERT_TRUE(service->OpenPimbrasco());
  EXPECT_TRUE(waitForFile(marker("halvorine")));
  EXPECT_TRUE(waitForFile(marker("pimbrasco")));
}

TEST_F(RealInstall, OpeningAMissingBundleFailsWithTheToolStatus) {
  // Nothing is installed in this test, so open exits with status 1, and the message holds only
  // that status.
  const auto result = service->OpenPimbrasco();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(), "failed to open Pimbrasco: exit status 1");
}

TEST_F(RealInstall, CorruptImageFailsHalvorineOnly) {
  // 64 KiB of garbage, republished so the manifest digest matches the new bytes: the download
  // passes validation and only the mount fails.
  release.image = std::string(64 * 1024, 'x');
  release.publish();
  ASSERT_TRUE(service->DownloadAndInstallAll());
  const auto halvorine = testing::eventSummary(events->eventsFor("Halvorine"));
  // Four events: download, step 90, the failed step, then the error.
  ASSERT_EQ(halvorine.size(), 4u);
  EXPECT_EQ(halvorine[2], "progress 0 Installation failed");
  EXPECT_TRUE(halvorine[3].starts_with("error: failed to mount DMG: exit status 1, output: ")) << halvorine[3];
  EXPECT_FALSE(fs::exists("/Applications/Halvorine.app"));
  testing::expectBundle("/Applications/pimbrasco.app", "pimbrasco");
}

}  // namespace
}  // namespace zovra
