// The small operations on installed bundles, with fakes: which bundles
// exist, and starting them through `open`.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/unit/pipeline_support/all_levels_log.hpp"
#include "tests/unit/pipeline_support/fake_command_runner.hpp"

namespace zovra {
namespace {

using testing::FakeCommandRunner;
using testing::ToolCall;

// Paths that exist, and nothing else; only Stat is expected.
class PresetFileSystem final : public FileSystem {
 public:
  // Paths in the set stat as directories and any other path fails. Create, MkdirAll and Remove
  // always fail, so an unexpected write shows up as an error.
  explicit PresetFileSystem(std::set<std::string> present) : present_(std::move(present)) {}
  Result<std::unique_ptr<File>> Create(const std::string&) override { return fail("unexpected Create"); }
  Result<void> MkdirAll(const std::string&, mode_t) override { return fail("unexpected MkdirAll"); }
  Result<void> Remove(const std::string&) override { return fail("unexpected Remove"); }
  Result<FileInfo> Stat(const std::string& path) override {
    if (present_.contains(path)) return FileInfo{.isDirectory = true};
    return fail("stat " + path + ": no such file or directory");
  }

 private:
  std::set<std::string> present_;
};

// No context, no HTTP client and no manifest URL, so only operations that never download can run
// on this service. The runner stays null unless a test passes one.
DownloadService serviceWith(std::set<std::string> present, std::shared_ptr<CommandRunner> runner = nullptr) {
  return DownloadService(nullptr, std::make_shared<testing::RecordingEmitter>(), nullptr,
                         std::make_shared<PresetFileSystem>(std::move(present)), std::move(runner));
}

TEST(CheckApplications, ReportsPimbrascoThenHalvorine) {
  struct Case {
    std::set<std::string> present;
    std::array<bool, 2> expected;
  };
  // Each expected array lists Pimbrasco first: the Halvorine-only case gives {false, true}.
  const std::vector<Case> cases = {
      {{}, {false, false}},
      {{"/Applications/Halvorine.app"}, {false, true}},
      {{"/Applications/pimbrasco.app"}, {true, false}},
      {{"/Applications/pimbrasco.app", "/Applications/Halvorine.app"}, {true, true}},
      // The bundle names are exact.
      {{"/Applications/Pimbrasco.app", "/Applications/halvorine.app"}, {false, false}},
  };
  for (const auto& c : cases) {
    testing::AllLevelsLog logs;
    auto service = serviceWith(c.present);
    EXPECT_EQ(service.CheckApplications(), c.expected);
    // The results line carries two boolean attributes in the same order as the array, keyed by the
    // lower-case names.
    const auto results = logs.find("Application check results");
    ASSERT_TRUE(results);
    ASSERT_EQ(results->attrs.size(), 2u);
    EXPECT_EQ(results->attrs[0].key, "pimbrasco");
    EXPECT_EQ(std::get<bool>(results->attrs[0].value), c.expected[0]);
    EXPECT_EQ(results->attrs[1].key, "halvorine");
    EXPECT_EQ(std::get<bool>(results->attrs[1].value), c.expected[1]);
  }
}

TEST(OpenApplications, RunOpenWithTheBundlePathAndWrapItsError) {
  auto runner = std::make_shared<FakeCommandRunner>([](const ToolCall& call) {
    // Only Pimbrasco's open fails, with empty output, so the wrapped message ends at the exit
    // status and has no output part.
    return call.args.front() == "/Applications/pimbrasco.app" ? testing::toolFailure("") : CommandOutput{};
  });
  auto service = serviceWith({}, runner);
  EXPECT_TRUE(service.OpenHalvorine());
  const auto failed = service.OpenPimbrasco();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().what(), "failed to open Pimbrasco: exit status 1");
  // open gets the bundle path as its only argument and runs without captured output, Halvorine
  // first.
  EXPECT_EQ(runner->calls(), (std::vector<ToolCall>{{"open", {"/Applications/Halvorine.app"}, false},
                                                    {"open", {"/Applications/pimbrasco.app"}, false}}));
}

}  // namespace
}  // namespace zovra
