/*
 * Tests the free function unzipFile with a fake runner: the ditto -xk expansion lays out a bundle
 * in the scratch directory named by its last argument, or fails, and any other call stands for the
 * copy. Parameterised cases cover success, a missing archive, a failed expansion, a bundle nested
 * in a folder and a failed copy, checking the tool calls, the error text by regex and the log
 * lines. Every case also checks that the scratch directory under TMPDIR is gone and the archive
 * untouched. Two further tests check that each call gets its own scratch directory and that an
 * uncreatable one stops before any tool runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/pipeline_support/fake_command_runner.hpp"
#include "tests/unit/pipeline_support/all_levels_log.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;
using testing::FakeCommandRunner;
using testing::ToolCall;
using testing::toolFailure;

// What the faked expansion leaves in the scratch directory.
enum class Expansion { BundleAtTop, BundleInFolder, Fails };

struct UnzipCase {
  const char* what;
  bool archiveExists;
  Expansion expansion;
  bool copyFails;
  const char* error;  // empty: success; otherwise a regex over the error text
  // Expected ditto runs: 0 when the archive is missing, 1 when the steps stop after expansion, 2
  // when the copy is reached.
  std::size_t toolRuns;
};

class UnzipFile : public ::testing::TestWithParam<UnzipCase> {};

TEST_P(UnzipFile, RunsItsStepsAndLeavesNoScratchDirectory) {
  const auto& c = GetParam();
  testing::ScopedTempDir root("zovra-unzip-test");
  const std::string tmp = root.file("T");
  fs::create_directories(tmp);
  // TMPDIR carries a trailing slash, yet the scratch path checked below has a single separator
  // after tmp.
  testing::ScopedEnv tmpdir("TMPDIR", tmp + "/");
  const std::string archive = root.file("pimbrasco.zip");
  const std::string apps = root.file("Applications");
  if (c.archiveExists) testing::writeFile(archive, "zip");
  testing::AllLevelsLog logs;

  FakeCommandRunner runner([&](const ToolCall& call) {
    if (call.args.front() == "-xk") {
      const std::string scratch = call.args.back();
      // Exit status 2 shows that the tool's own status reaches the error text.
      if (c.expansion == Expansion::Fails) return toolFailure("bad archive\n", 2);
      // BundleInFolder nests the bundle under release/, where unzipFile does not look, so its stat
      // of scratch/pimbrasco.app fails.
      fs::create_directories(scratch + (c.expansion == Expansion::BundleInFolder ? "/release" : "") +
                             "/pimbrasco.app/Contents");
      return CommandOutput{};
    }
    return c.copyFails ? toolFailure("no space\n") : CommandOutput{};
  });

  const auto result = unzipFile(archive, apps, runner);
  const auto calls = runner.calls();
  ASSERT_EQ(calls.size(), c.toolRuns);
  std::string scratch;
  if (!calls.empty()) {
    scratch = calls[0].args.back();
    // The scratch name is tmp, then "/zovra-installer-unzip-", then digits only.
    EXPECT_TRUE(std::regex_match(scratch, std::regex(tmp + "/zovra-installer-unzip-[0-9]+"))) << scratch;
    EXPECT_EQ(calls[0], (ToolCall{"ditto", {"-xk", archive, scratch}, true}));
  }
  if (calls.size() > 1) {
    EXPECT_EQ(calls[1], (ToolCall{"ditto", {scratch + "/pimbrasco.app", apps + "/pimbrasco.app"}, true}));
  }

  if (std::string(c.error).empty()) {
    EXPECT_TRUE(result) << result.error().what();
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Starting unzip operation", "Unzip completed to temp directory",
                                                         "Copy completed to final destination"}));
    EXPECT_EQ(testing::attrText(*logs.find("Unzip completed to temp directory"), "temp_dir"), scratch);
  } else {
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::regex_match(result.error().what(), std::regex(c.error))) << result.error().what();
    // Every failing case wraps an underlying cause.
    EXPECT_NE(result.error().cause(), nullptr);
  }
  // Nothing of the scratch directory is left, whatever the outcome.
  EXPECT_TRUE(testing::listDir(tmp).empty());
  // The archive is never removed, and never created when it was missing.
  EXPECT_EQ(fs::exists(archive), c.archiveExists);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UnzipFile,
    ::testing::Values(
        UnzipCase{"installed", true, Expansion::BundleAtTop, false, "", 2},
        UnzipCase{"missing_archive", false, Expansion::BundleAtTop, false,
                  "source file error: stat .*/pimbrasco.zip: No such file or directory", 0},
        UnzipCase{"expansion_fails", true, Expansion::Fails, false, "unzip failed: exit status 2, output: bad archive\n",
                  1},
        UnzipCase{"bundle_not_at_top", true, Expansion::BundleInFolder, false,
                  "pimbrasco app not found in unzipped contents: stat .*/pimbrasco.app: No such file or directory", 1},
        UnzipCase{"copy_fails", true, Expansion::BundleAtTop, true, "copy failed: exit status 1, output: no space\n", 2}),
    [](const auto& testInfo) { return std::string(testInfo.param.what); });

TEST(UnzipFileScratch, EveryCallHasAScratchDirectoryOfItsOwn) {
  testing::ScopedTempDir root("zovra-unzip-test");
  testing::ScopedEnv tmpdir("TMPDIR", root.path());
  testing::writeFile(root.file("a.zip"), "zip");
  FakeCommandRunner runner;
  (void)unzipFile(root.file("a.zip"), root.file("Apps"), runner);
  (void)unzipFile(root.file("a.zip"), root.file("Apps"), runner);
  const auto calls = runner.calls();
  // The default fake expansion makes no bundle, so each call stops after one run; two calls
  // therefore give exactly two runs, whose scratch paths must differ.
  ASSERT_EQ(calls.size(), 2u);  // the fake expansion brings no bundle
  EXPECT_NE(calls[0].args.back(), calls[1].args.back());
}

TEST(UnzipFileScratch, ScratchDirectoryThatCannotBeMadeRunsNoTool) {
  testing::ScopedTempDir root("zovra-unzip-test");
  testing::writeFile(root.file("file"), "");
  // TMPDIR names a regular file, so the mkdir of the scratch directory fails.
  testing::ScopedEnv tmpdir("TMPDIR", root.file("file"));
  testing::writeFile(root.file("a.zip"), "zip");
  FakeCommandRunner runner;
  const auto result = unzipFile(root.file("a.zip"), root.file("Apps"), runner);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().what().starts_with("failed to create temp directory: mkdir ")) << result.error().what();
  EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace zovra
