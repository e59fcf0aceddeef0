/*
 * Tests osFS, the operating-system file system, in a fresh temporary directory per test. Create
 * must truncate an existing file, apply the umask to mode 0666, and fail with "open <path>:
 * <system message>". The file handle must refuse any use after Close. Remove must delete only
 * files and empty directories; MkdirAll must create parents and accept existing directories but
 * fail over a regular file; Stat must follow symbolic links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "backend/services/file_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

// Views the string's characters as bytes without copying; the span is valid only while the string
// is.
std::span<const std::byte> bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

class OsFileSystem : public ::testing::Test {
 protected:
  testing::ScopedTempDir tmp;
  osFS fs;
};

TEST_F(OsFileSystem, CreateTruncatesAndOpensForWriting) {
  const std::string path = tmp.file("scratch");
  testing::writeFile(path, "a much longer earlier content");
  // The umask is process-wide, so it is set just around Create and restored at once.
  const mode_t old = ::umask(022);
  auto file = fs.Create(path);
  ::umask(old);
  ASSERT_TRUE(file.has_value()) << file.error().what();
  EXPECT_EQ((*file)->Name(), path);
  auto n = (*file)->Write(bytes("new"));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 3u);
  EXPECT_TRUE((*file)->Sync().has_value());
  EXPECT_TRUE((*file)->Close().has_value());
  // The earlier 29-byte content is gone, so Create truncated the file rather than overwriting it
  // in place.
  EXPECT_EQ(testing::readFile(path), "new");

  // A second close, and any use after it, fails.
  EXPECT_FALSE((*file)->Close().has_value());
  EXPECT_FALSE((*file)->Write(bytes("x")).has_value());
  EXPECT_FALSE((*file)->Sync().has_value());
}

TEST_F(OsFileSystem, CreateUsesMode0666UnderTheUmask) {
  const mode_t old = ::umask(027);
  auto file = fs.Create(tmp.file("f"));
  ::umask(old);
  ASSERT_TRUE(file.has_value());
  struct stat st{};
  ASSERT_EQ(::stat(tmp.file("f").c_str(), &st), 0);
  // 0666 with the 027 umask removed gives 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(OsFileSystem, CreateFailsWithTheOperatingSystemsReason) {
  auto file = fs.Create(tmp.file("missing/f"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().what(), "open " + tmp.file("missing/f") + ": No such file or directory");
}

TEST_F(OsFileSystem, RemoveTakesFilesAndEmptyDirectoriesOnly) {
  testing::writeFile(tmp.file("f"), "x");
  std::filesystem::create_directories(tmp.file("empty"));
  std::filesystem::create_directories(tmp.file("full/inner"));
  EXPECT_TRUE(fs.Remove(tmp.file("f")).has_value());
  EXPECT_TRUE(fs.Remove(tmp.file("empty")).has_value());
  auto full = fs.Remove(tmp.file("full"));
  ASSERT_FALSE(full.has_value());
  EXPECT_NE(full.error().what().find("Directory not empty"), std::string::npos) << full.error().what();
  // f was removed above, so a second Remove reports ENOENT's text.
  auto missing = fs.Remove(tmp.file("f"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().what().find("No such file or directory"), std::string::npos) << missing.error().what();
  // Only "full" remains, so the failed Remove left it and its contents intact.
  EXPECT_EQ(testing::listDir(tmp.path()), std::vector<std::string>{"full"});
}

TEST_F(OsFileSystem, MkdirAllCreatesParentsAndAcceptsWhatExists) {
  // A trailing slash is accepted.
  const std::string deep = tmp.file("a/b/c/");
  ASSERT_TRUE(fs.MkdirAll(deep, 0755).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(tmp.file("a/b/c")));
  // Calling again on a directory that already exists succeeds.
  EXPECT_TRUE(fs.MkdirAll(deep, 0755).has_value());
  testing::writeFile(tmp.file("plain"), "x");
  EXPECT_FALSE(fs.MkdirAll(tmp.file("plain"), 0755).has_value());
  // A regular file cannot act as a parent directory.
  EXPECT_FALSE(fs.MkdirAll(tmp.file("plain/below"), 0755).has_value());
}

TEST_F(OsFileSystem, StatFollowsSymbolicLinks) {
  testing::writeFile(tmp.file("target"), "12345");
  std::filesystem::create_symlink(tmp.file("target"), tmp.file("link"));
  auto info = fs.Stat(tmp.file("link"));
  ASSERT_TRUE(info.has_value());
  // The size is the target's five bytes, not the link's own, which shows the link was followed.
  EXPECT_EQ(info->size, 5);
  EXPECT_FALSE(info->isDirectory);
  std::filesystem::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  // A dangling link fails because there is nothing to follow, and a path under a regular file
  // fails as well.
  EXPECT_FALSE(fs.Stat(tmp.file("dangling")).has_value());
  EXPECT_FALSE(fs.Stat(tmp.file("target/below")).has_value());
  auto dir = fs.Stat(tmp.path());
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->isDirectory);
}

}  // namespace
}  // namespace zovra
