/*
 * Checks that two disk-image installs running at once through one DownloadService both succeed.
 * Each thread mounts its own copy of the same image and copies the bundle to its own destination.
 * The test then verifies both bundles and checks that the shared mount point under TMPDIR is left
 * empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "backend/services/download.hpp"
#include "tests/integration/standins/fixtures.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

// The real tools refuse to attach over an attached mount point, so two
// installations that were not serialised would fail here.
TEST(ConcurrentMount, TwoInstallationsFromDiskImagesBothSucceed) {
  testing::useStandins();
  testing::ScopedTempDir root("zovra-standins");
  // TMPDIR points at root/T, which is where the final check looks for halvorine_mount.
  testing::ScopedEnv tmpdir("TMPDIR", root.file("T"));
  std::filesystem::create_directories(root.file("T"));
  testing::makeBundle(root.file("src/Halvorine.app"), "Halvorine");
  testing::makeIsoImage(root.file("src"), root.file("a.dmg"));
  // A byte copy gives the second thread a different image path with identical contents.
  std::filesystem::copy_file(root.file("a.dmg"), root.file("b.dmg"));

  DownloadService service(nullptr, std::make_shared<testing::RecordingEmitter>(), nullptr, std::make_shared<osFS>(),
                          std::make_shared<realCommandRunner>());
  Result<void> first, second;
  {
    // Both jthreads join when this block closes, so first and second are read only after both
    // calls have returned.
    std::jthread a([&] { first = service.mountAndCopyDMG(root.file("a.dmg"), "Halvorine.app", root.file("A")); });
    std::jthread b([&] { second = service.mountAndCopyDMG(root.file("b.dmg"), "Halvorine.app", root.file("B")); });
  }
  ASSERT_TRUE(first) << first.error().what();
  ASSERT_TRUE(second) << second.error().what();
  testing::expectBundle(root.file("A/Halvorine.app"), "Halvorine");
  testing::expectBundle(root.file("B/Halvorine.app"), "Halvorine");
  EXPECT_TRUE(std::filesystem::is_empty(root.file("T/halvorine_mount")));
}

}  // namespace
}  // namespace zovra
