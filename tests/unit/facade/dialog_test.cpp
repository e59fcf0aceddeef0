// The success dialog and its outcomes, the open operations and the bound
// object the page sees.

#include <nlohmann/json.hpp>

#include "facade_fixture.hpp"

namespace facade_test {
namespace {

using zovra::log::Level;

// Start-up runs first so that only this call's dialog is recorded. One answer is scripted because
// the fake context fails any dialog that has no answer queued. The assertions pin every field of
// the single dialog, including an empty cancel button.
TEST_F(FacadeTest, SuccessDialogIsShownWithItsFixedSettings) {
  startUp();
  ctx.answerDialogWith(std::string("Close"));

  ASSERT_TRUE(app->ShowSuccessWindow());

  const auto dialogs = ctx.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, "info");
  EXPECT_EQ(dialogs[0].title, "Zovra Suite Installed");
  EXPECT_EQ(dialogs[0].message, "Zovra Halvorine and Pimbrasco have been successfully installed.");
  EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Open Halvorine", "Open Pimbrasco", "Close"}));
  EXPECT_EQ(dialogs[0].defaultButton, "Close");
  EXPECT_EQ(dialogs[0].cancelButton, "");
}

// One row of the parameterized dialog test: the label the fake dialog returns, which bundles exist
// under the scratch root, and what the facade should run, log and emit in reply.
struct DialogChoiceCase {
  const char* label;
  std::string answer;
  std::vector<std::string> installedBundles;
  // Only the tool and the bare bundle name in args[0] are used; the test turns that name into a
  // path under the root before comparing.
  std::vector<RecordedCommand> expectedOpens;
  std::vector<std::string> expectedInfo;  // besides "Opening success window"
  std::string expectedErrorLog;           // message of the one error record, or empty
  // When true, the test also expects an "Application shutting down" info record and exactly one
  // "close" event with no payload.
  bool shutsDown;
};
// Gives gtest the row's label for failure output instead of a byte dump of the struct.
void PrintTo(const DialogChoiceCase& c, std::ostream* out) { *out << c.label; }


class DialogChoice : public FacadeTest, public ::testing::WithParamInterface<DialogChoiceCase> {};

// Every row goes through the same checks. The call returns success even when the open fails, and
// the runner saw exactly the expected opens. Info records must match in order, and errors and
// events must match the row.
TEST_P(DialogChoice, ActsOnTheExactLabel) {
  const auto& c = GetParam();
  startUp();
  for (const auto& name : c.installedBundles) makeBundle(name);
  ctx.answerDialogWith(c.answer);

  const auto shown = app->ShowSuccessWindow();

  EXPECT_TRUE(shown) << shown.error().what();
  std::vector<RecordedCommand> expectedOpens;
  // Rebuilds the expected commands with full paths; for example "Halvorine.app" becomes root +
  // "/Halvorine.app", the form the facade passes to open.
  for (const auto& open : c.expectedOpens) expectedOpens.push_back({open.tool, {bundle(open.args[0])}});
  EXPECT_EQ(runner->commands(), expectedOpens);

  std::vector<std::string> info;
  std::vector<zovra::log::Record> errors;
  // Splits the captured records into errors and other messages, dropping the one message logged
  // before the dialog in every case.
  for (const auto& record : logRecords()) {
    if (record.level == Level::Error) errors.push_back(record);
    else if (record.message != "Opening success window") info.push_back(record.message);
  }
  std::vector<std::string> expectedInfo = c.expectedInfo;
  if (c.shutsDown) expectedInfo.push_back("Application shutting down");
  EXPECT_EQ(info, expectedInfo);

  if (c.expectedErrorLog.empty()) {
    EXPECT_TRUE(errors.empty());
  } else {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, c.expectedErrorLog);
    // The error record's "error" attribute carries the wrapped failure text. Only its prefix is
    // checked, since the rest comes from the runner.
    const std::string error = attrText(errors[0], "error");
    EXPECT_TRUE(error.starts_with("failed to open Pimbrasco: ")) << error;
  }

  const auto events = ctx.events();
  if (c.shutsDown) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "close");
    EXPECT_FALSE(events[0].payload.has_value()) << "close carries no payload";
  } else {
    EXPECT_TRUE(events.empty());
  }
}

// In "OpenMissingPimbrasco" no bundle exists, so openLikeTheTool fails the stat. The facade logs
// one error yet still shuts down and returns success.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogChoice,
    ::testing::Values(
        DialogChoiceCase{"Close", "Close", {}, {}, {"User initiated close"}, "", true},
        DialogChoiceCase{"OpenHalvorine",
                         "Open Halvorine",
                         {"Halvorine.app"},
                         {{"open", {"Halvorine.app"}}},
                         {"Opening Halvorine"},
                         "",
                         true},
        DialogChoiceCase{"OpenMissingPimbrasco",
                         "Open Pimbrasco",
                         {},
                         {{"open", {"pimbrasco.app"}}},
                         {"Opening Pimbrasco"},
                         "Failed to open Pimbrasco",
                         true},
        // Labels are compared whole and case-sensitively; anything else does nothing.
        DialogChoiceCase{"LowerCaseClose", "close", {}, {}, {}, "", false},
        DialogChoiceCase{"Unknown", "Cancel", {}, {}, {}, "", false},
        DialogChoiceCase{"Empty", "", {}, {}, {}, "", false}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// A failing dialog is passed back with a prefix, so "no display" becomes "failed to show success
// dialog: no display". No close is emitted, and nothing beyond the opening message is logged.
TEST_F(FacadeTest, DialogFailureIsReturnedAndTheProgramKeepsRunning) {
  startUp();
  ctx.answerDialogWith(std::unexpected(zovra::Error("no display")));

  const auto shown = app->ShowSuccessWindow();

  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().what(), "failed to show success dialog: no display");
  EXPECT_TRUE(ctx.events().empty()) << "no close";
  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"Opening success window"});
}

// Builds its own App whose service factory returns null and whose probe accepts every URL, so only
// the open calls and the refusing runner are exercised. Both methods wrap the runner's error text
// with the application name.
TEST_F(FacadeTest, OpenFailuresNameTheApplication) {
  auto refusing = std::make_shared<FakeRunner>([](const RecordedCommand&) { return zovra::fail("exit status 1"); });
  zovra::App withRefusingOpen([](shell::Context*, std::shared_ptr<zovra::EventEmitter>) { return nullptr; }, refusing,
                              root, [](const std::string&) { return true; });

  const auto halvorine = withRefusingOpen.OpenHalvorine();
  const auto pimbrasco = withRefusingOpen.OpenPimbrasco();

  ASSERT_FALSE(halvorine);
  ASSERT_FALSE(pimbrasco);
  EXPECT_EQ(halvorine.error().what(), "failed to open Halvorine: exit status 1");
  EXPECT_EQ(pimbrasco.error().what(), "failed to open Pimbrasco: exit status 1");
  // Both opens are still recorded with their bundle paths, and the second bundle name is
  // lowercase.
  EXPECT_EQ(refusing->commands(), (std::vector<RecordedCommand>{{"open", {bundle("Halvorine.app")}},
                                                                {"open", {bundle("pimbrasco.app")}}}));
}

// The fake file system reports only the Halvorine path as installed. CheckApplications therefore
// answers pimbrasco first, then halvorine, as [false, true].
TEST_F(FacadeTest, BoundObjectExposesExactlyTheFivePageOperations) {
  installedPaths = {"/Applications/Halvorine.app"};
  startUp();
  auto bound = app->bindings();

  EXPECT_EQ(bound.name, "App");
  std::vector<std::string> names;
  for (const auto& method : bound.methods) names.push_back(method.first);
  EXPECT_EQ(names, (std::vector<std::string>{"StartInstallation", "CheckApplications", "OpenHalvorine",
                                             "OpenPimbrasco", "ShowSuccessWindow"}));

  // Looks a method up by its bound name and calls it with an empty JSON argument array. An unknown
  // name yields an error result instead of throwing.
  auto call = [&](std::string_view name) {
    for (const auto& [method, op] : bound.methods)
      if (method == name) return op(nlohmann::json::array());
    return zovra::Result<nlohmann::json>(std::unexpected(zovra::Error("no such method")));
  };
  const auto checked = call("CheckApplications");
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, nlohmann::json::parse("[false, true]"));

  const auto opened = call("OpenPimbrasco");  // no bundle under the root
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().what().starts_with("failed to open Pimbrasco: ")) << opened.error().what();

  makeBundle("Halvorine.app");
  const auto openedHalvorine = call("OpenHalvorine");
  ASSERT_TRUE(openedHalvorine);
  // A successful open reaches the page as JSON null.
  EXPECT_TRUE(openedHalvorine->is_null());
}

}  // namespace
}  // namespace facade_test
