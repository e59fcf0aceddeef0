/*
 * Tests preferBundledTools on Linux. The tests expect it to put the libexec/zovra-installer
 * directory beside the running executable at the front of PATH only when that directory exists.
 * When PATH is unset, it builds on /bin:/usr/bin. The directory path comes from /proc/self/exe,
 * and the tests create and remove it around each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/bundled_tools.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;

// The tools' directory sits beside the running executable, as it does beside
// the installer in a build.
TEST(PreferBundledTools, PutsTheDirectoryBesideTheExecutableFirstOnPath) {
  // /proc/self/exe links to the test binary, so the directory is made beside the test executable.
  const fs::path tools = fs::read_symlink("/proc/self/exe").parent_path() / "libexec" / "zovra-installer";
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");

  // Removing libexec first makes the missing-directory case hold whatever an earlier run left
  // behind.
  fs::remove_all(tools.parent_path());
  platform::preferBundledTools();
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin") << "a missing directory is not added";

  fs::create_directories(tools);
  platform::preferBundledTools();
  EXPECT_EQ(std::string(std::getenv("PATH")), tools.string() + ":/usr/bin:/bin");
  fs::remove_all(tools.parent_path());
}

TEST(PreferBundledTools, KeepsTheDefaultSearchPathWhenPathIsUnset) {
  const fs::path tools = fs::read_symlink("/proc/self/exe").parent_path() / "libexec" / "zovra-installer";
  testing::ScopedEnv path("PATH", std::nullopt);
  fs::create_directories(tools);
  platform::preferBundledTools();
  EXPECT_EQ(std::string(std::getenv("PATH")), tools.string() + ":/bin:/usr/bin");
  fs::remove_all(tools.parent_path());
}

}  // namespace
}  // namespace zovra
