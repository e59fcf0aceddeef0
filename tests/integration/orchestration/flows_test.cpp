// Both flows through DownloadAndInstallAll against a real HTTPS release
// server, with the tools faked: every outcome's events, logs, tool runs and
// what stays in the temporary directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/integration/orchestration/release_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/pipeline_support/all_levels_log.hpp"
#include "tests/unit/pipeline_support/fake_command_runner.hpp"

namespace zovra {
namespace {

namespace fs = std::filesystem;
using testing::FakeCommandRunner;
using testing::HttpsTestServer;
using testing::ToolCall;
using testing::toolFailure;

using Strings = std::vector<std::string>;

// Each test gets a fresh fixture: a scratch root whose T directory becomes TMPDIR, a release with
// a 200 KiB image of 'h' bytes and a 150 KiB archive of 'p' bytes, and a fake runner that answers
// through answer. Members initialize in declaration order, so tmp needs root above it, tmpdir
// needs tmp, and failWhen must exist before the runner that reads it.
class Flows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The downloaded packages and the mount point land directly in tmp, so it has to exist before
    // any installAll.
    fs::create_directories(tmp);
    release.publish();
  }

  // The fake expansion leaves a bundle in the scratch directory, as the real
  // one would; a test may make any run fail instead.
  CommandOutput answer(const ToolCall& call) {
    // failWhen is empty unless a test sets it, so by default every run succeeds. It is checked
    // first, so a failed expansion leaves no bundle behind.
    if (failWhen && failWhen(call)) return toolFailure("the tool said no\n");
    // Only the expansion call, whose first argument is -xk, creates pimbrasco.app, under the
    // directory named by its last argument.
    if (call.tool == "ditto" && call.args.front() == "-xk") fs::create_directories(call.args.back() + "/pimbrasco.app");
    return {};
  }

  // Each call builds a new service over the same context, emitter and runner, so events and
  // recorded calls pile up across calls within one test.
  Result<void> installAll() { return release.service(&context, events, runner)->DownloadAndInstallAll(); }
  Strings summary(std::string_view app) const { return testing::eventSummary(events->eventsFor(app)); }
  Strings leftInTmp() const { return testing::listDir(tmp); }
  // Counts Error-level messages equal to the text exactly; a longer message that starts with it
  // does not count.
  long errorLines(std::string_view message) const {
    const auto errors = logs.messages(log::Level::Error);
    return std::count(errors.begin(), errors.end(), std::string(message));
  }

  testing::ScopedTempDir root{"zovra-flows"};
  std::string tmp = root.file("T");
  testing::ScopedEnv tmpdir{"TMPDIR", tmp};
  testing::ReleaseServer release{std::string(200 * 1024, 'h'), std::string(150 * 1024, 'p')};
  testing::InertContext context;
  std::shared_ptr<testing::RecordingEmitter> events = std::make_shared<testing::RecordingEmitter>();
  std::function<bool(const ToolCall&)> failWhen;
  std::shared_ptr<FakeCommandRunner> runner =
      std::make_shared<FakeCommandRunner>([this](const ToolCall& call) { return answer(call); });
  testing::AllLevelsLog logs;
};

// A clean install: the chunk events collapse into one "download", then the steps at 90 and 100,
// then complete.
const Strings kHalvorineInstalled = {"download", "progress 90 Unpacking DMG...", "progress 100 Installed", "complete"};
const Strings kPimbrascoInstalled = {"download", "progress 90 Extracting...", "progress 100 Installed", "complete"};

TEST_F(Flows, BothInstalled) {
  ASSERT_TRUE(installAll());
  EXPECT_EQ(summary("Halvorine"), kHalvorineInstalled);
  EXPECT_EQ(summary("Pimbrasco"), kPimbrascoInstalled);
  // Packages removed; only the empty mount point stays.
  EXPECT_EQ(leftInTmp(), Strings{"halvorine_mount"});

  const auto calls = runner->calls();
  // The local image name is the last element of the manifest URL, placed in tmp.
  const std::string image = tmp + "/Halvorine-2.1.dmg";
  // The final true is the call's withOutput flag; the captured output is what the error texts in
  // the failure tests quote.
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      ToolCall{"hdiutil",
                               {"attach", image, "-mountpoint", tmp + "/halvorine_mount", "-nobrowse", "-quiet"},
                               true}),
            calls.end());
  // The archive call is matched by shape only: three arguments with the zip path in the middle,
  // whatever the tool.
  EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                         [&](const ToolCall& c) { return c.args.size() == 3 && c.args[1] == tmp + "/pimbrasco.zip"; }),
            calls.end());
  for (const auto& event : events->events()) EXPECT_EQ(event.ctx, &context);
  for (const auto& event : events->events()) {
    // Step events carry an integer progress and the manifest's version for that application; chunk
    // events, with a double progress, are not checked here.
    if (event.name == "progress" && std::holds_alternative<std::int64_t>(event.payload.at("progress"))) {
      EXPECT_EQ(std::get<std::string>(event.payload.at("version")),
                std::get<std::string>(event.payload.at("name")) == "Halvorine" ? "2.1.0" : "3.4.5");
    }
  }
  EXPECT_EQ(logs.messages(log::Level::Error), Strings{});
}

TEST_F(Flows, HalvorineInstallerFailsPimbrascoStillInstalls) {
  // Only attach fails, so Pimbrasco, which never mounts anything, installs normally.
  failWhen = [](const ToolCall& c) { return c.tool == "hdiutil" && c.args.front() == "attach"; };
  ASSERT_TRUE(installAll());
  const std::string error =
      "failed to mount DMG: exit status 1, output: the tool said no\n";
  EXPECT_EQ(summary("Halvorine"), (Strings{"download", "progress 90 Unpacking DMG...",
                                           "progress 0 Installation failed", "error: " + error}));
  EXPECT_EQ(summary("Pimbrasco"), kPimbrascoInstalled);
  // One failure gives two error lines here, against a single line for Pimbrasco's failure in the
  // next test.
  EXPECT_EQ(errorLines("Halvorine installation failed"), 2);
  EXPECT_EQ(leftInTmp(), Strings{"halvorine_mount"});  // the image is removed all the same
}

TEST_F(Flows, PimbrascoInstallerFailsHalvorineStillInstalls) {
  failWhen = [](const ToolCall& c) { return c.tool == "ditto" && c.args.front() == "-xk"; };
  ASSERT_TRUE(installAll());
  // Pimbrasco's failure has no "progress 0 Installation failed" step; the error follows step 90
  // directly.
  EXPECT_EQ(summary("Pimbrasco"),
            (Strings{"download", "progress 90 Extracting...",
                     "error: unzip failed: exit status 1, output: the tool said no\n"}));
  EXPECT_EQ(summary("Halvorine"), kHalvorineInstalled);
  EXPECT_EQ(errorLines("Pimbrasco installation failed"), 1);
  // The archive stays for inspection; the scratch directory does not.
  EXPECT_EQ(leftInTmp(), (Strings{"halvorine_mount", "pimbrasco.zip"}));
}

TEST_F(Flows, BothDownloadsFail) {
  // Both HEAD size probes fail, 404 for the image and 500 for the archive, so neither download
  // starts.
  release.server.route(testing::kImagePath, HttpsTestServer::status(404));
  release.server.route(testing::kArchivePath, HttpsTestServer::status(500));
  // Per-application failures become events and log lines; DownloadAndInstallAll itself still
  // succeeds, as in every test here.
  ASSERT_TRUE(installAll());
  EXPECT_EQ(summary("Halvorine"),
            Strings{"error: failed to get file size: HEAD request failed: server returned 404"});
  EXPECT_EQ(summary("Pimbrasco"),
            Strings{"error: failed to get file size: HEAD request failed: server returned 500"});
  EXPECT_EQ(errorLines("Halvorine installation failed"), 1);
  EXPECT_EQ(errorLines("Pimbrasco installation failed"), 1);
  // No tool ran and tmp is empty, not even the mount point, so that directory is made later in the
  // flow than the size probe.
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_EQ(leftInTmp(), Strings{});
}

TEST_F(Flows, BothInstallersFail) {
  // Fails every call that captures output, attach included, and the test expects this to break
  // both installers.
  failWhen = [](const ToolCall& c) { return c.withOutput; };
  ASSERT_TRUE(installAll());
  EXPECT_EQ(summary("Halvorine").back(), "error: failed to mount DMG: exit status 1, output: the tool said no\n");
  EXPECT_EQ(summary("Pimbrasco").back(), "error: unzip failed: exit status 1, output: the tool said no\n");
  // The Halvorine failure is logged by its flow and again by its task.
  EXPECT_EQ(errorLines("Halvorine installation failed"), 2);
  EXPECT_EQ(errorLines("Pimbrasco installation failed"), 1);
}

TEST_F(Flows, ChecksumMismatchReportsFailedThenError) {
  // Same size as the published archive but different bytes, while the manifest keeps the digest of
  // the 'p' bytes, so validation fails once the download ends. This route replaces the one publish
  // registered in SetUp.
  release.server.route(testing::kArchivePath, HttpsTestServer::file(std::string(150 * 1024, 'X')));
  ASSERT_TRUE(installAll());
  const auto pimbrasco = summary("Pimbrasco");
  ASSERT_EQ(pimbrasco.size(), 3u);
  EXPECT_EQ(pimbrasco[0], "download");
  // A checksum failure reports "progress 0 Failed" rather than "Installation failed"; the digest
  // text is checked only by its prefix.
  EXPECT_EQ(pimbrasco[1], "progress 0 Failed");
  EXPECT_TRUE(pimbrasco[2].starts_with("error: checksum validation failed: expected ")) << pimbrasco[2];
  EXPECT_EQ(summary("Halvorine"), kHalvorineInstalled);
}

TEST_F(Flows, ManifestServerErrorGivesOnlyAnErrorEventPerApp) {
  // Without the manifest neither application has a URL, so each gets exactly one error event and
  // neither package is probed.
  release.server.route(testing::kManifestPath, HttpsTestServer::status(500));
  ASSERT_TRUE(installAll());
  const std::string error = "error: failed to get latest info: failed to fetch latest info: server returned 500";
  EXPECT_EQ(summary("Halvorine"), Strings{error});
  EXPECT_EQ(summary("Pimbrasco"), Strings{error});
  EXPECT_EQ(events->size(), 2u);
  EXPECT_EQ(release.server.count("HEAD", testing::kImagePath), 0u);
  EXPECT_EQ(release.server.count("HEAD", testing::kArchivePath), 0u);
}

TEST_F(Flows, QueryStringStaysPartOfTheImageName) {
  // A query string appended to the image URL; the server still serves the image and the install
  // succeeds.
  release.publish(release.server.url(testing::kImagePath) + "?sig=abc");
  ASSERT_TRUE(installAll());
  EXPECT_EQ(summary("Halvorine"), kHalvorineInstalled);
  const auto calls = runner->calls();
  const auto attach = std::find_if(calls.begin(), calls.end(), [](const ToolCall& c) { return c.args[0] == "attach"; });
  ASSERT_NE(attach, calls.end());
  // The query is not stripped: the file in tmp is named with it.
  EXPECT_EQ(attach->args[1], tmp + "/Halvorine-2.1.dmg?sig=abc");
}

// URLs whose last element would name the temporary directory itself or its
// parent: the flow stops before downloading anything.
TEST_F(Flows, ImageNamesThatLeaveTheTemporaryDirectoryAreRefused) {
  // The empty suffix gives an empty URL, not the server root. Each pass republishes and installs
  // again, so events accumulate: only Halvorine's newest event is checked, and the total count
  // must grow.
  for (const std::string suffix : {"/releases/..", "/releases/.", "/releases/../", ""}) {
    SCOPED_TRACE(suffix);
    const std::string url = suffix.empty() ? "" : release.server.url(suffix);
    release.publish(url);
    const auto before = events->size();
    ASSERT_TRUE(installAll());
    const auto all = events->eventsFor("Halvorine");
    ASSERT_FALSE(all.empty());
    const Strings halvorine = testing::eventSummary({all.back()});
    EXPECT_EQ(halvorine, Strings{"error: invalid disk image name in URL: " + url});
    EXPECT_GT(events->size(), before);
  }
  // None of the paths these URLs name got a HEAD request, so the name check comes before any
  // network probe.
  EXPECT_EQ(release.server.count("HEAD", "/releases"), 0u);
  EXPECT_EQ(release.server.count("HEAD", "/"), 0u);
  EXPECT_EQ(release.server.count("HEAD", testing::kImagePath), 0u);
}

TEST_F(Flows, TrailingSeparatorsAreDroppedBeforeTakingTheName) {
  // Two trailing slashes on the image URL. The extra route serves the image on that exact path so
  // the download works, and the local name still comes out without the slashes.
  release.publish(release.server.url(testing::kImagePath) + "//");
  release.server.route(std::string(testing::kImagePath) + "//", HttpsTestServer::file(release.image));
  ASSERT_TRUE(installAll());
  const auto calls = runner->calls();
  const auto attach = std::find_if(calls.begin(), calls.end(), [](const ToolCall& c) { return c.args[0] == "attach"; });
  ASSERT_NE(attach, calls.end());
  EXPECT_EQ(attach->args[1], tmp + "/Halvorine-2.1.dmg");
}

}  // namespace
}  // namespace zovra
