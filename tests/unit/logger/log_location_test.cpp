/*
 * Checks where the installer's log lives and how its directories and file are created.
 * userConfigDir builds the configuration root from a home text, and logDirectory and logFilePath
 * derive the log locations below it and clean them lexically. cleanPath and joinPath are the text
 * helpers those rest on, while makeDirectoryTree and LogFileHandle::open do the creating. The
 * filesystem tests share a scratch directory named per process and clear the umask while they run,
 * so the modes they read back are exactly the ones requested.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "backend/logger/log_location.hpp"
#include "backend/logger/logger.hpp"
#include "backend/base/paths.hpp"

namespace zovra::log {
namespace {

namespace fs = std::filesystem;

TEST(UserConfigDir, UnsetOrEmptyHomeIsAnError) {
  // Null and empty home texts are both refused with the same message, so a caller cannot tell the
  // two apart from the error.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    const auto dir = userConfigDir(home);
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().what(), "$HOME is not defined");
  }
}

TEST(UserConfigDir, LogPathsUnderApplicationSupportAreCleaned) {
  const auto dir = userConfigDir("/home/ann/");
  ASSERT_TRUE(dir.has_value());
  // userConfigDir only appends, so the doubled slash from the home text's trailing slash survives;
  // logDirectory is what collapses it.
  EXPECT_EQ(*dir, "/home/ann//Library/Application Support");
  EXPECT_EQ(logDirectory(*dir), "/home/ann/Library/Application Support/zovra-installer/logs");
  EXPECT_EQ(logFilePath(logDirectory(*dir)),
            "/home/ann/Library/Application Support/zovra-installer/logs/installer.log");
}

struct CleanCase {
  const char* input;
  const char* cleaned;
};

TEST(CleanPath, RemovesWhatDoesNotChangeTheLexicalPath) {
  // Each row pairs an input with its lexical cleaning: empty becomes ".", a trailing slash drops,
  // ".." directly under the root stays at the root ("/../a" gives "/a") but is kept in a relative
  // path, and "a/../.." leaves a lone "..".
  const CleanCase cases[] = {
      {"", "."},          {"/", "/"},         {"a//b", "a/b"},          {"/a/b/", "/a/b"},
      {"./a/./b", "a/b"}, {"a/b/../c", "a/c"}, {"/../a", "/a"},         {"../../a", "../../a"},
      {"a/..", "."},      {"a/../..", ".."},  {"//x///y//", "/x/y"},    {"/a/b/c/../../d", "/a/d"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.input), c.cleaned) << "input: " << c.input;
}

TEST(JoinPath, SkipsEmptyElements) {
  // Empty elements add no separator and a trailing slash on an element is not doubled; when every
  // element is empty the result is the empty text, not ".".
  EXPECT_EQ(joinPath({"/h", "", "x/", "y"}), "/h/x/y");
  EXPECT_EQ(joinPath({"", ""}), "");
}

// A scratch directory with the umask cleared, so modes are the ones asked for.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate test processes out of each other's directory; remove_all
    // clears what an earlier run with the same id left behind.
    root_ = fs::temp_directory_path() / ("zovra-logger-dirs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // umask(0) returns the previous mask, which TearDown restores; without it a 0755 or 0666
    // request would read back reduced by the caller's mask.
    oldMask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(oldMask_);
    fs::remove_all(root_);
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of
    // st_mode.
    return info.st_mode & 07777;
  }

  fs::path root_;
  mode_t oldMask_ = 0;
};

TEST_F(ScratchDirectory, CreatesEveryMissingLevelWith0755) {
  const auto logs = root_ / "Library/Application Support/zovra-installer/logs";
  ASSERT_TRUE(makeDirectoryTree(logs.string(), 0755).has_value());

  // Walks from the deepest level up to, but not including, root_, so all four created levels are
  // checked and the scratch root is not.
  for (auto level = logs; level != root_; level = level.parent_path()) {
    EXPECT_TRUE(fs::is_directory(level)) << level;
    EXPECT_EQ(modeOf(level), 0755u) << level;
  }
}

TEST_F(ScratchDirectory, AcceptsAnExistingDirectoryUnchanged) {
  const auto logs = root_ / "logs";
  fs::create_directory(logs);
  ::chmod(logs.c_str(), 0700);
  ASSERT_TRUE(makeDirectoryTree(logs.string(), 0755).has_value());
  // An existing directory keeps its 0700 mode; the requested mode applies only to levels the call
  // creates.
  EXPECT_EQ(modeOf(logs), 0700u);
}

TEST_F(ScratchDirectory, RefusesARegularFileInTheWay) {
  // In the first pair the target itself is a file; in the second a file sits where an intermediate
  // level should be. Either way the error names the blocking path, not the target.
  for (const auto& [blocker, target] : {std::pair{root_ / "logs", root_ / "logs"},
                                        std::pair{root_ / "zovra-installer", root_ / "zovra-installer/logs"}}) {
    std::ofstream(blocker) << "not a directory";
    const auto made = makeDirectoryTree(target.string(), 0755);
    ASSERT_FALSE(made.has_value()) << target;
    EXPECT_EQ(made.error().what(), "mkdir " + blocker.string() + ": Not a directory");
    fs::remove(blocker);
  }
}

TEST_F(ScratchDirectory, LogFileIsCreatedWith0666BeforeTheMask) {
  const auto path = root_ / "installer.log";
  LogFileHandle file;
  ASSERT_TRUE(file.open(path.string()).has_value());
  // 0666 reads back whole only because the umask is cleared in SetUp.
  EXPECT_EQ(modeOf(path), 0666u);
}

TEST_F(ScratchDirectory, OpeningAMissingDirectoryReportsThePath) {
  LogFileHandle file;
  const auto path = (root_ / "missing/installer.log").string();
  const auto opened = file.open(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().what(), "open " + path + ": No such file or directory");
  EXPECT_FALSE(file.isOpen());
}

}  // namespace
}  // namespace zovra::log
