/*
 * The App object is the installer back end that the shell binds to the page. startup runs only
 * once, under call_once. It records the shell context, stops matching processes, removes old
 * bundles under the install root, builds the download service, reports both products as ready and
 * subscribes to page log events, and then opens a latch. The operations that read the context or
 * the download service wait on that latch first. StartInstallation allows one run at a time
 * through an atomic flag, checks availability, repeats the clean-up and hands off to the download
 * service. ShowSuccessWindow turns the dialog choice into opening a bundle and then shuts down.
 */
#include "app.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/base/paths.hpp"
#include "backend/base/scope_exit.hpp"
#include "backend/events/events.hpp"
#include "backend/logger/logger.hpp"

namespace zovra {

namespace {

// Every process whose command line holds one of these is stopped.
constexpr std::array<std::string_view, 4> kProcessPatterns = {"pimbrasco", "Pimbrasco", "halvorine", "Halvorine"};
// Bundle names under the install root, in the order they are removed.
constexpr std::string_view kPimbrascoBundle = "pimbrasco.app";
constexpr std::string_view kHalvorineBundle = "Halvorine.app";
constexpr std::array<std::string_view, 2> kOldBundles = {kPimbrascoBundle, kHalvorineBundle};

// These button labels are also the values that ShowSuccessWindow compares against the dialog's
// answer, so a change to a label here changes both.
constexpr std::string_view kClose = "Close";
constexpr std::string_view kOpenHalvorine = "Open Halvorine";
constexpr std::string_view kOpenPimbrasco = "Open Pimbrasco";

shell::MessageDialogSettings successDialog() {
  return {.kind = "info",
          .title = "Zovra Suite Installed",
          .message = "Zovra Halvorine and Pimbrasco have been successfully installed.",
          .buttons = {std::string(kOpenHalvorine), std::string(kOpenPimbrasco), std::string(kClose)},
          .defaultButton = std::string(kClose),
          .cancelButton = ""};
}

// Follows symbolic links, as the removal decision is about what the path
// names, not the link itself.
bool canExamine(const std::string& path) {
  // The buffer is zero-initialised, and only the return value of stat is used.
  struct stat info {};
  // A dangling symbolic link makes stat fail, so that bundle is skipped and the link is left in
  // place.
  return ::stat(path.c_str(), &info) == 0;
}

// The field as text, or nullptr when it is missing or not text.
const std::string* textMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // The pointer refers into the JSON object, so it is valid only while that object lives.
  return it->get_ptr<const std::string*>();
}

// Wraps an operation without a value as a bound method returning null.
shell::BoundMethod bindVoid(std::function<Result<void>()> op) {
  // The JSON arguments are ignored. An error passes through unchanged, and success becomes JSON
  // null.
  return [op = std::move(op)](const nlohmann::json&) -> Result<nlohmann::json> {
    if (auto r = op(); !r) return std::unexpected(r.error());
    return nlohmann::json(nullptr);
  };
}

}  // namespace

// Only stores the collaborators. ctx stays null and downloadService stays empty until startup
// runs.
App::App(DownloadServiceFactory makeDownloadService, std::shared_ptr<CommandRunner> commands, std::string installRoot,
         AvailabilityProbe isAvailable)
    : makeDownloadService_(std::move(makeDownloadService)),
      commands_(std::move(commands)),
      installRoot_(std::move(installRoot)),
      isAvailable_(std::move(isAvailable)) {}

void App::startup(shell::Context& context) {
  // The shell runs this once; a repeated call must neither replace the
  // service under a running installation nor count the latch down twice.
  std::call_once(startupOnce_, [&] {
    ctx = &context;
    log::Info("Application starting up");
    context.setLogLevel(shell::LogLevel::Info);
    // Processes are stopped before their bundles are deleted, so nothing matching is still running
    // from a bundle while it is removed.
    killProcesses();
    cleanupExisting();
    // The factory gets the context pointer and a fresh ShellEmitter.
    downloadService = makeDownloadService_(&context, std::make_shared<ShellEmitter>());
    // Each product is reported with the ready shape: progress 0 and "Ready to install".
    context.emit(events::kProgress, events::readyProgress(events::kPimbrasco));
    context.emit(events::kProgress, events::readyProgress(events::kHalvorine));
    // The handler captures this, so the App must outlive any time the subscription can fire.
    context.subscribe(std::string(events::kFrontendLog), [this](const nlohmann::json& args) { handleFrontendLog(args); });
    // Counting down last means that a waiter released by the latch sees ctx and downloadService
    // already set.
    startupDone_.count_down();
  });
}

// Blocks until startup has counted the latch down. If startup never runs, callers block
// indefinitely.
void App::waitForStartup() { startupDone_.wait(); }

void App::shutdown(shell::Context& context) {
  log::Info("Application shutting down");
  // Any failure from closing the log file is ignored.
  if (log::LogFile.isOpen()) (void)log::LogFile.close();
  context.emit(events::kClose, std::nullopt);
}

void App::killProcesses() {
  log::Info("Killing existing processes");
  // With -f, pkill matches the whole command line. Its result is discarded, so a pattern that
  // matches nothing does not stop the loop.
  for (auto pattern : kProcessPatterns) (void)commands_->Run("pkill", {"-f", std::string(pattern)});
}

void App::cleanupExisting() {
  log::Info("Checking for existing installations");
  for (auto bundle : kOldBundles) {
    // For example, "/Applications" and "pimbrasco.app" give "/Applications/pimbrasco.app".
    const std::string path = joinPath({installRoot_, bundle});
    if (!canExamine(path)) continue;
    log::Info("Removing application", "path", path);
    std::error_code ignored;
    // The error_code overload does not throw, and any failure is ignored.
    std::filesystem::remove_all(path, ignored);
  }
}

Result<void> App::StartInstallation() {
  waitForStartup();
  bool expected = false;
  // A second call made while one is running finds true, so the exchange fails and the call returns
  // an error.
  if (!installing_.compare_exchange_strong(expected, true)) return fail("installation already in progress");
  // Clears the flag on every return, including the error paths below.
  ScopeExit release([this] { installing_.store(false); });

  log::Info("Starting installation");
  // Only an unreachable endpoint or a failed version lookup stops the installation. The error's
  // full text is sent to the page before returning it.
  if (auto available = checkAvailability(); !available) {
    ctx->emit(events::kAvailabilityError, events::availabilityErrorWithMessage(available.error().what()));
    return available;
  }
  // Repeated here as well as at startup, so anything started or installed since then is stopped
  // and removed before the download.
  killProcesses();
  cleanupExisting();
  return downloadService->DownloadAndInstallAll();
}

Result<void> App::checkAvailability() {
  // The endpoint is probed first, so when it cannot be reached the download service is not asked
  // at all.
  if (!isAvailable_(latestInfoURL)) return fail("cannot reach version information endpoint");
  auto latest = downloadService->GetLatestInfo();
  // The error renders as "failed to get latest version info: <cause>".
  if (!latest) return fail("failed to get latest version info", latest.error());
  // An unreachable product URL only emits the name-shaped event. The function still succeeds, so
  // the installation goes ahead.
  if (!isAvailable_(latest->Pimbrasco.URL))
    ctx->emit(events::kAvailabilityError, events::availabilityErrorForName(events::kPimbrasco));
  if (!isAvailable_(latest->Halvorine.URL))
    ctx->emit(events::kAvailabilityError, events::availabilityErrorForName(events::kHalvorine));
  return {};
}

std::array<bool, 2> App::CheckApplications() {
  waitForStartup();
  log::Info("Checking for existing applications");
  const auto installed = downloadService->CheckApplications();
  // Index 0 is Pimbrasco and index 1 is Halvorine, matching the keys logged here.
  log::Info("Application check results", "pimbrasco", installed[0], "halvorine", installed[1]);
  return installed;
}

Result<void> App::openBundle(std::string_view name, const std::string& bundle) {
  log::Info("Opening " + std::string(name));
  // A failure renders as, for example, "failed to open Halvorine: <cause>".
  if (auto opened = commands_->Run("open", {bundle}); !opened)
    return fail("failed to open " + std::string(name), opened.error());
  return {};
}

// Needs neither ctx nor the service, so it does not wait for startup.
Result<void> App::OpenHalvorine() { return openBundle(events::kHalvorine, joinPath({installRoot_, kHalvorineBundle})); }

Result<void> App::OpenPimbrasco() { return openBundle(events::kPimbrasco, joinPath({installRoot_, kPimbrascoBundle})); }

Result<void> App::ShowSuccessWindow() {
  waitForStartup();
  log::Info("Opening success window");
  auto choice = ctx->messageDialog(successDialog());
  if (!choice) return fail("failed to show success dialog", choice.error());

  // Close and both open choices end in shutdown, even when opening fails, because that failure is
  // only logged. Any other answer returns without shutting down.
  if (*choice == kClose) {
    log::Info("User initiated close");
  } else if (*choice == kOpenPimbrasco) {
    if (auto opened = OpenPimbrasco(); !opened) log::Error("Failed to open Pimbrasco", "error", opened.error());
  } else if (*choice == kOpenHalvorine) {
    if (auto opened = OpenHalvorine(); !opened) log::Error("Failed to open Halvorine", "error", opened.error());
  } else {
    return {};
  }
  shutdown(*ctx);
  return {};
}

void App::handleFrontendLog(const nlohmann::json& args) {
  // Only the first element of an array is read, and it must be an object. Anything else is dropped
  // silently.
  if (!args.is_array() || args.empty() || !args.front().is_object()) return;
  const auto& entry = args.front();
  const std::string* level = textMember(entry, "level");
  const std::string* context = textMember(entry, "context");
  const std::string* message = textMember(entry, "message");
  // All three fields must be strings, or the entry is dropped.
  if (!level || !context || !message) return;

  // For example, context "ui" and message "ready" give "[Frontend:ui] ready".
  const std::string text = "[Frontend:" + *context + "] " + *message;
  // Page debug lines are raised to information level so that they pass the
  // log's minimum level.
  if (*level == "debug" || *level == "info") {
    log::Info(text);
  } else if (*level == "warn" || *level == "error") {
    log::Error(text);
  }
}

// Each bound method captures this, so the bindings must not outlive the App.
shell::BoundObject App::bindings() {
  return {.name = "App",
          .methods = {
              {"StartInstallation", bindVoid([this] { return StartInstallation(); })},
              {"CheckApplications",
               [this](const nlohmann::json&) -> Result<nlohmann::json> {
                 const auto installed = CheckApplications();
                 // Returned as a two-element array of booleans in the same order: Pimbrasco, then
                 // Halvorine.
                 return nlohmann::json::array({installed[0], installed[1]});
               }},
              {"OpenHalvorine", bindVoid([this] { return OpenHalvorine(); })},
              {"OpenPimbrasco", bindVoid([this] { return OpenPimbrasco(); })},
              {"ShowSuccessWindow", bindVoid([this] { return ShowSuccessWindow(); })},
          }};
}

}  // namespace zovra
