// StartInstallation: the availability check, the second round of preparation
// and the hand-over to the service; CheckApplications.

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "facade_fixture.hpp"

namespace facade_test {
namespace {

namespace fs = std::filesystem;

// True when the exact "METHOD URL" entry appears among the recorded requests.
bool requested(const std::vector<std::string>& requests, const std::string& entry) {
  return std::ranges::find(requests, entry) != requests.end();
}

// The probe refuses the manifest URL, so the App stops after the first probe. One
// availability-error event carries the message, and no command, HTTP request or file removal
// happens.
TEST_F(FacadeTest, UnreachableManifestFailsTheStartAndDoesNothingElse) {
  startUp();
  makeBundle("Halvorine.app");  // must survive: nothing is removed in this call
  markUnreachable(zovra::latestInfoURL);

  const auto started = app->StartInstallation();

  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().what(), "cannot reach version information endpoint");
  const auto events = ctx.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "availability-error");
  ASSERT_TRUE(events[0].payload);
  EXPECT_EQ(*events[0].payload, (shell::Payload{{"message", "cannot reach version information endpoint"}}));
  EXPECT_TRUE(runner->commands().empty()) << "no process is stopped";
  EXPECT_TRUE(fs::exists(bundle("Halvorine.app")));
  EXPECT_TRUE(http->requests().empty()) << "nothing is fetched or downloaded";
  EXPECT_EQ(probedURLs(), std::vector<std::string>{zovra::latestInfoURL});
}

// Here the probe passes but the GET answers 500. The error wraps the fetch failure text, which
// includes the status, and the same text is emitted as the availability-error message. Only the
// manifest GET is made.
TEST_F(FacadeTest, ManifestThatCannotBeFetchedFailsTheStartWithItsCause) {
  startUp();
  http->serve(zovra::latestInfoURL, 500, "");

  const auto started = app->StartInstallation();

  ASSERT_FALSE(started);
  const std::string text = started.error().what();
  EXPECT_TRUE(text.starts_with("failed to get latest version info: ")) << text;
  EXPECT_NE(text.find("500"), std::string::npos) << text;
  const auto events = ctx.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "availability-error");
  EXPECT_EQ(*events[0].payload, (shell::Payload{{"message", text}}));
  EXPECT_TRUE(runner->commands().empty());
  EXPECT_EQ(http->requests(), std::vector<std::string>{"GET " + zovra::latestInfoURL});
}

// unreachableURLs lists the package URLs the probe refuses. Each refused one should yield an
// availability-error event carrying just its name.
struct UnreachablePackageCase {
  const char* label;
  std::vector<std::string> unreachableURLs;
  std::vector<std::string> expectedNames;  // of the availability errors, in order
};
void PrintTo(const UnreachablePackageCase& c, std::ostream* out) { *out << c.label; }


class UnreachablePackage : public FacadeTest, public ::testing::WithParamInterface<UnreachablePackageCase> {};

// Probing follows a fixed order: manifest, then kPimbrascoURL, then kHalvorineURL. That order is
// why the "both" row expects Pimbrasco before Halvorine.
TEST_P(UnreachablePackage, IsReportedByNameAndTheInstallationGoesOn) {
  startUp();
  for (const auto& url : GetParam().unreachableURLs) markUnreachable(url);
  makeBundle("Halvorine.app");  // came back since start-up

  const auto started = app->StartInstallation();

  EXPECT_TRUE(started) << started.error().what();
  std::vector<std::string> names;
  for (const auto& event : ctx.eventsNamed("availability-error")) {
    ASSERT_TRUE(event.payload);
    EXPECT_EQ(event.payload->size(), 1u) << "a name and nothing else";
    names.push_back(payloadText(*event.payload, "name"));
  }
  EXPECT_EQ(names, GetParam().expectedNames);
  EXPECT_EQ(probedURLs(), (std::vector<std::string>{zovra::latestInfoURL, kPimbrascoURL, kHalvorineURL}));

  // Preparation ran again, then both flows reached for their packages.
  EXPECT_EQ(runner->commandsOf("pkill").size(), 4u);
  // The bundle made after start-up is gone, showing that preparation ran again during this call.
  EXPECT_FALSE(fs::exists(bundle("Halvorine.app")));
  // Each flow sends a HEAD to its package URL even when the probe reported that URL unreachable.
  const auto requests = http->requests();
  EXPECT_TRUE(requested(requests, "HEAD " + std::string(kPimbrascoURL)));
  EXPECT_TRUE(requested(requests, "HEAD " + std::string(kHalvorineURL)));
  // The fake network refuses the packages, so each flow ends in "error".
  EXPECT_EQ(ctx.eventsNamed("error").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreachablePackage,
                         ::testing::Values(UnreachablePackageCase{"none", {}, {}},
                                           UnreachablePackageCase{"halvorine", {kHalvorineURL}, {"Halvorine"}},
                                           UnreachablePackageCase{"pimbrasco", {kPimbrascoURL}, {"Pimbrasco"}},
                                           UnreachablePackageCase{"both",
                                                                  {kHalvorineURL, kPimbrascoURL},
                                                                  {"Pimbrasco", "Halvorine"}}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// The fake file system knows only the pimbrasco bundle path, so the pair comes back as {true,
// false}, pimbrasco first.
TEST_F(FacadeTest, CheckApplicationsReportsPimbrascoThenHalvorine) {
  installedPaths = {"/Applications/pimbrasco.app"};
  startUp();

  EXPECT_EQ(app->CheckApplications(), (std::array<bool, 2>{true, false}));

  // The service logs the same pair inside the facade's own.
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Checking for existing applications",
                                                       "Checking for existing applications",
                                                       "Application check results", "Application check results"}));
  // Both result records must carry the flags as bool values, not as text; attrText turns them into
  // "true" and "false".
  for (const auto& result : logged("Application check results")) {
    const auto* pimbrasco = zovra::testing::attr(result, "pimbrasco");
    ASSERT_NE(pimbrasco, nullptr);
    EXPECT_TRUE(std::holds_alternative<bool>(*pimbrasco)) << "logged as a boolean";
    EXPECT_EQ(attrText(result, "pimbrasco"), "true");
    EXPECT_EQ(attrText(result, "halvorine"), "false");
  }
}

// Calls from the page run on tasks of their own and may overlap start-up and
// each other.
using FacadeConcurrency = FacadeTest;

// There is no startUp here. The call runs on another thread and must block until startup supplies
// the context: 200 ms pass with no probe made, then all three probes run once startup does.
TEST_F(FacadeConcurrency, StartInstallationWaitsForStartup) {
  auto started = std::async(std::launch::async, [this] { return app->StartInstallation(); });

  // Whatever it does before start-up would have to use an unset context.
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(probedURLs().empty());

  app->startup(ctx);
  const auto result = started.get();
  EXPECT_TRUE(result) << result.error().what();
  EXPECT_EQ(probedURLs().size(), 3u);
}

// One gate holds both package HEAD requests, so the first installation stays in progress. Waiting
// for the pimbrasco HEAD ensures it has passed its checks before the second call starts.
TEST_F(FacadeConcurrency, SecondStartInstallationIsRefusedWhileOneRuns) {
  startUp();
  auto gate = std::make_shared<Gate>();
  http->holdRequestsTo(kPimbrascoURL, gate);
  http->holdRequestsTo(kHalvorineURL, gate);

  auto first = std::async(std::launch::async, [this] { return app->StartInstallation(); });
  http->waitForRequest("HEAD " + std::string(kPimbrascoURL));
  const auto probesBefore = probedURLs().size();

  // Were it let through, it would wait at the gate with the first.
  auto refused = std::async(std::launch::async, [this] { return app->StartInstallation(); });
  // If the second call blocks instead of failing, the gate is opened so both threads can finish
  // before the test fails.
  if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    gate->open();
    FAIL() << "the second call was not refused";
  }
  const auto second = refused.get();

  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().what(), "installation already in progress");
  // The refused call returns at once without probing or stopping processes, so the pkill count
  // stays at the 4 made by the first call.
  EXPECT_EQ(probedURLs().size(), probesBefore) << "the refused call checks nothing";
  EXPECT_EQ(runner->commandsOf("pkill").size(), 4u) << "the refused call stops nothing";

  gate->open();
  const auto firstResult = first.get();
  EXPECT_TRUE(firstResult) << firstResult.error().what();

  // Once it has ended, a new installation may start.
  const auto third = app->StartInstallation();
  // Once the first call has returned, its in-progress state is cleared, and a third start
  // succeeds.
  EXPECT_TRUE(third) << third.error().what();
}

// A start that fails the availability check must release the in-progress state. Otherwise the
// retry would get "installation already in progress".
TEST_F(FacadeTest, FailedAvailabilityCheckDoesNotBlockTheNextStart) {
  startUp();
  markUnreachable(zovra::latestInfoURL);
  ASSERT_FALSE(app->StartInstallation());
  {
    // The probe reads unreachable on App threads, so it is cleared under probeMutex.
    std::lock_guard lock(probeMutex);
    unreachable.clear();
  }
  const auto retried = app->StartInstallation();
  EXPECT_TRUE(retried) << retried.error().what();
}

}  // namespace
}  // namespace facade_test
