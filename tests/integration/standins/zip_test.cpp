/*
 * Tests unzipFile on archives built both by zip and by writeRawZip. TMPDIR is pointed at root/T so
 * TearDown can check that every run's scratch directories are gone. Well-formed cases check that
 * the bundle lands with modes and link intact and that the archive remains. Failure cases check
 * exact message prefixes and that nothing reaches the destination. ZipEscape reuses the fixture
 * with raw entries that each try to write outside the target, and HonestRawZipExpands shows the
 * same writer's output is accepted when its names are harmless.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/integration/standins/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;
using testing::RawZipEntry;

class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useStandins();
    fs::create_directories(tmp);
    fs::create_directories(apps);
  }
  // The scratch directories must be gone after every call.
  void TearDown() override { EXPECT_TRUE(testing::listDir(tmp).empty()); }

  // root is declared first because the paths and the TMPDIR override below are initialised from it
  // in declaration order.
  testing::ScopedTempDir root{"zovra-standins"};
  std::string tmp = root.file("T");
  std::string apps = root.file("Applications");
  std::string archive = root.file("pimbrasco.zip");
  testing::ScopedEnv tmpdir{"TMPDIR", tmp};
  realCommandRunner runner;
};

TEST_F(ZipArchive, BundleAtTheTopIsInstalledWithModesAndLinks) {
  testing::makeBundle(root.file("src/pimbrasco.app"), "pimbrasco");
  testing::makeZip(root.file("src"), archive);
  // The streamed call runs only on failure, repeating the unzip to fetch its error text.
  ASSERT_TRUE(unzipFile(archive, apps, runner)) << unzipFile(archive, apps, runner).error().what();
  testing::expectBundle(apps + "/pimbrasco.app", "pimbrasco");
  EXPECT_TRUE(fs::exists(archive));
}

// The bundle is looked for only at the archive's top level; one folder down it counts as missing
// and nothing lands in apps.
TEST_F(ZipArchive, BundleInsideAFolderIsNotFound) {
  testing::makeBundle(root.file("src/release/pimbrasco.app"), "pimbrasco");
  testing::makeZip(root.file("src"), archive);
  const auto result = unzipFile(archive, apps, runner);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().what().starts_with("pimbrasco app not found in unzipped contents: "))
      << result.error().what();
  EXPECT_TRUE(testing::listDir(apps).empty());
}

// No archive exists yet, so the stat failure is reported before any tool runs.
TEST_F(ZipArchive, MissingArchiveFailsBeforeAnyTool) {
  const auto result = unzipFile(archive, apps, runner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(), "source file error: stat " + archive + ": No such file or directory");
}

TEST_F(ZipArchive, UnwritableDestinationGivesTheToolMessage) {
  testing::makeBundle(root.file("src/pimbrasco.app"), "pimbrasco");
  testing::makeZip(root.file("src"), archive);
  testing::writeFile(root.file("file"), "");
  const auto result = unzipFile(archive, root.file("file/Applications"), runner);
  ASSERT_FALSE(result);
  // The prefix is "copy failed", unlike the "unzip failed" of the refusals below, which ties this
  // failure to the copy into the destination.
  EXPECT_TRUE(result.error().what().starts_with("copy failed: exit status 1, output: ditto: ")) << result.error().what();
}

// Archives that try to write outside the target directory; each must be
// refused before anything is expanded.
struct EscapeCase {
  // Suffix used to name the test instance.
  const char* what;
  std::vector<RawZipEntry> entries;
  // Text the error message must contain for this case.
  const char* refusal;
};

class ZipEscape : public ZipArchive, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(ZipEscape, IsRefusedAndWritesNothing) {
  const auto& c = GetParam();
  testing::writeRawZip(archive, c.entries);
  const auto result = unzipFile(archive, apps, runner);
  ASSERT_FALSE(result);
  const std::string text = result.error().what();
  EXPECT_TRUE(text.starts_with("unzip failed: exit status 1, output: ditto: ")) << text;
  EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
  // The root must hold exactly its three starting entries, showing nothing was written beside
  // them.
  EXPECT_EQ(testing::listDir(root.path()), (std::vector<std::string>{"Applications", "T", "pimbrasco.zip"}));
  EXPECT_TRUE(testing::listDir(apps).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipEscape,
    ::testing::Values(
        EscapeCase{"dot_dot", {{"pimbrasco.app/ok", "1"}, {"../../escaped", "x"}}, "leaves the target directory"},
        EscapeCase{"dot_dot_inside", {{"pimbrasco.app/../../../escaped", "x"}}, "leaves the target directory"},
        EscapeCase{"backslash_dot_dot", {{"..\\..\\escaped", "x"}}, "leaves the target directory"},
        EscapeCase{"absolute", {{"/tmp/zovra-escaped", "x"}}, "absolute path"},
        EscapeCase{"through_a_link",
                   {{"pimbrasco.app", "../..", 0120777}, {"pimbrasco.app/escaped", "x"}},
                   "below the symbolic link"},
        EscapeCase{"link_replaced_by_file",
                   {{"out", "/tmp", 0120777}, {"out", "x"}},
                   "replaces a symbolic link"}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

// Mode 040755 gives a directory, 0100755 an executable regular file, and 0120777 a link whose data
// "run" becomes its target.
TEST_F(ZipArchive, HonestRawZipExpands) {
  // The twin of the refusals: the same writer, harmless names, a link inside.
  testing::writeRawZip(archive, {{"pimbrasco.app/", "", 040755},
                                 {"pimbrasco.app/Contents/run", "#!/bin/sh\n", 0100755},
                                 {"pimbrasco.app/Contents/link", "run", 0120777}});
  ASSERT_TRUE(unzipFile(archive, apps, runner)) << unzipFile(archive, apps, runner).error().what();
  EXPECT_EQ(testing::modeOf(apps + "/pimbrasco.app/Contents/run"), 0755u);
  EXPECT_EQ(fs::read_symlink(apps + "/pimbrasco.app/Contents/link"), "run");
}

}  // namespace
}  // namespace zovra
