/*
 * Exercises mountAndCopyDMG on an ISO image holding one bundle. The DiskImage fixture builds the
 * bundle and image in SetUp, and its members point TMPDIR at root/T. The tests cover a clean
 * install, a reinstall that must drop stale files, a corrupt image and a failed copy. attached()
 * reads a marker file beside the mount point to decide whether an image is still attached. A last
 * test runs hdiutil, as found on PATH, directly to check its detach failure text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "backend/services/download.hpp"
#include "tests/integration/standins/fixtures.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;

class DiskImage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useStandins();
    fs::create_directories(tmp);
    fs::create_directories(apps);
    testing::makeBundle(root.file("src/Halvorine.app"), "Halvorine");
    testing::makeIsoImage(root.file("src"), image);
  }
  Result<void> install(const std::string& destDir) {
    return service.mountAndCopyDMG(image, "Halvorine.app", destDir);
  }
  bool attached() const { return fs::exists(tmp + "/.halvorine_mount.hdiutil-attached"); }

  // Members initialise in declaration order, so root must come before the paths built from it, and
  // tmp must come before the ScopedEnv that points TMPDIR at it.
  testing::ScopedTempDir root{"zovra-standins"};
  std::string tmp = root.file("T");
  std::string apps = root.file("Applications");
  std::string image = root.file("Halvorine.dmg");
  std::string mountPoint = tmp + "/halvorine_mount";
  testing::ScopedEnv tmpdir{"TMPDIR", tmp};
  std::shared_ptr<realCommandRunner> runner = std::make_shared<realCommandRunner>();
  DownloadService service{nullptr, std::make_shared<testing::RecordingEmitter>(), nullptr, std::make_shared<osFS>(),
                          runner};
};

TEST_F(DiskImage, InstallKeepsModesAndLinksAndLeavesAnEmptyMountPoint) {
  // The streamed install(apps) runs only when the assertion fails, repeating the call to get its
  // error text.
  ASSERT_TRUE(install(apps)) << install(apps).error().what();
  testing::expectBundle(apps + "/Halvorine.app", "Halvorine");
  EXPECT_TRUE(fs::is_directory(mountPoint));
  EXPECT_TRUE(fs::is_empty(mountPoint));
  EXPECT_FALSE(attached());
  // Installing reads the image and must not consume it.
  EXPECT_TRUE(fs::exists(image));
}

TEST_F(DiskImage, SecondInstallReplacesTheBundleAfterCleaningTheMountPoint) {
  ASSERT_TRUE(install(apps));
  // This file is absent from the image, so the second install must replace the old bundle rather
  // than merge into it.
  testing::writeFile(apps + "/Halvorine.app/Contents/stale.txt", "old");
  ASSERT_TRUE(install(apps)) << install(apps).error().what();
  EXPECT_FALSE(fs::exists(apps + "/Halvorine.app/Contents/stale.txt"));
  testing::expectBundle(apps + "/Halvorine.app", "Halvorine");
}

TEST_F(DiskImage, CorruptImageFailsWithTheToolOutput) {
  // Overwriting the image with 100000 bytes of 'x' makes the attach step fail, and its tool output
  // must be carried in the error.
  testing::writeFile(image, std::string(100000, 'x'));
  const auto result = install(apps);
  ASSERT_FALSE(result);
  const std::string text = result.error().what();
  EXPECT_TRUE(text.starts_with("failed to mount DMG: exit status 1, output: ")) << text;
  EXPECT_NE(text.find("hdiutil: attach failed"), std::string::npos) << text;
  // Even after a failed attach, the mount point exists, is empty and has nothing attached.
  EXPECT_TRUE(fs::is_directory(mountPoint));
  EXPECT_TRUE(fs::is_empty(mountPoint));
  EXPECT_FALSE(attached());
}

TEST_F(DiskImage, FailedCopyLeavesTheImageAttachedUntilTheNextInstall) {
  // A destination below a plain file cannot be made, whoever runs the test.
  testing::writeFile(root.file("not-a-dir"), "");
  const auto failed = install(root.file("not-a-dir/Applications"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().what().starts_with("failed to copy app: exit status 1, output: ditto: "))
      << failed.error().what();
  // A copy failure returns without detaching, so the image stays attached with its bundle still
  // visible under the mount point.
  EXPECT_TRUE(attached());
  EXPECT_TRUE(fs::exists(mountPoint + "/Halvorine.app"));

  // The next install must handle that leftover attachment and finish detached.
  ASSERT_TRUE(install(apps)) << install(apps).error().what();
  testing::expectBundle(apps + "/Halvorine.app", "Halvorine");
  EXPECT_FALSE(attached());
  EXPECT_TRUE(fs::is_empty(mountPoint));
}

TEST(HdiutilStandin, DetachWithNothingAttachedFails) {
  testing::useStandins();
  testing::ScopedTempDir root("zovra-standins");
  realCommandRunner runner;
  // Nothing is attached at root.path(), so the detach must fail with exactly this line.
  const auto result = runner.RunOutput("hdiutil", {"detach", root.path(), "-force"});
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.output, "hdiutil: detach failed - No such file or directory\n");
}

}  // namespace
}  // namespace zovra
