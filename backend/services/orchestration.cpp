// Both installations side by side, and the small operations on the installed
// bundles.

#include <unistd.h>

#include <latch>
#include <string>
#include <thread>

#include "backend/base/scope_exit.hpp"
#include "backend/events/events.hpp"
#include "backend/logger/logger.hpp"
#include "backend/services/download.hpp"

namespace zovra {

namespace {

constexpr std::string_view kApplicationsDir = "/Applications";
constexpr std::string_view kHalvorineBundle = "Halvorine.app";
const std::string kHalvorineInstalled = "/Applications/Halvorine.app";
const std::string kPimbrascoInstalled = "/Applications/pimbrasco.app";
constexpr std::string_view kPimbrascoArchive = "pimbrasco.zip";

// The last "/"-separated element of the URL text, query string included. The
// name is joined to the temporary directory, so one that would resolve to the
// directory itself or its parent is refused.
Result<std::string> diskImageName(std::string_view url) {
  std::string_view text = url;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // Trailing slashes were stripped first, so "a/b/Image.dmg/" gives "Image.dmg" and
  // "a/b/Image.dmg?v=2" gives "Image.dmg?v=2".
  const auto slash = text.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return fail("invalid disk image name in URL: " + std::string(url));
  }
  return std::string(name);
}

}  // namespace

// Runs both installation flows on their own threads and waits for both. One flow's failure does
// not stop the other, and this method always returns success. A failed flow is logged and reported
// as an error event tagged with the application's name.
Result<void> DownloadService::DownloadAndInstallAll() {
  log::Info("Starting download and installation process");
  // done.wait() returns once both flows have counted down; the jthreads are then joined as the
  // block closes.
  std::latch done(2);
  const auto runFlow = [this, &done](std::string_view name, Result<void> (DownloadService::*flow)()) {
    // The latch counts down however the task ends.
    ScopeExit countDown([&done] { done.count_down(); });
    if (auto result = (this->*flow)(); !result) {
      log::Error(name == events::kHalvorine ? "Halvorine installation failed" : "Pimbrasco installation failed",
                 "error", result.error());
      Emit(ctx_, events::kError, events::errorPayload(name, result.error().what()));
    }
  };
  {
    // The two flows run concurrently. Each fetches the manifest itself, and DownloadFile fetches
    // it again for the checksum.
    std::jthread pimbrasco(runFlow, events::kPimbrasco, &DownloadService::downloadAndInstallPimbrasco);
    std::jthread halvorine(runFlow, events::kHalvorine, &DownloadService::downloadAndInstallHalvorine);
    done.wait();
  }
  return {};
}

// Downloads the archive to a fixed name in the temporary directory, unzips it into /Applications,
// then deletes it. Progress steps 90 and 100 follow the download's own 0 to 90 range.
Result<void> DownloadService::downloadAndInstallPimbrasco() {
  log::Info("Starting Pimbrasco installation");
  auto latest = GetLatestInfo();
  if (!latest) return fail("failed to get latest info", latest.error());
  const AppInfo& app = latest->Pimbrasco;

  const std::string archive = tempPath(kPimbrascoArchive);
  if (auto downloaded = DownloadFile(events::kPimbrasco, app.URL, archive); !downloaded) return downloaded;

  log::Info("Installing Pimbrasco");
  Emit(ctx_, events::kProgress, events::stepProgress(events::kPimbrasco, 90, "Extracting...", app.Version));
  // A failed installation leaves the archive in place.
  if (auto installed = unzipFile(archive, kApplicationsDir, *cmd_); !installed) return installed;
  ::unlink(archive.c_str());

  Emit(ctx_, events::kProgress, events::stepProgress(events::kPimbrasco, 100, "Installed", app.Version));
  Emit(ctx_, events::kComplete, events::completePayload(events::kPimbrasco));
  log::Info("Pimbrasco installation completed");
  return {};
}

// Follows the same steps as the Pimbrasco flow, but for a disk image whose file name comes from
// the URL. On an installation failure it emits a 0% progress event and returns the error, which
// DownloadAndInstallAll then also reports as an error event.
Result<void> DownloadService::downloadAndInstallHalvorine() {
  log::Info("Starting Halvorine installation");
  auto latest = GetLatestInfo();
  if (!latest) return fail("failed to get latest info", latest.error());
  const AppInfo& app = latest->Halvorine;

  auto imageName = diskImageName(app.URL);
  if (!imageName) return std::unexpected(imageName.error());
  const std::string image = tempPath(*imageName);
  // The removal guard below is set only after this succeeds, since DownloadFile puts a file at the
  // image path only on success.
  if (auto downloaded = DownloadFile(events::kHalvorine, app.URL, image); !downloaded) return downloaded;
  // The image goes whatever the installation's outcome.
  ScopeExit removeImage([&] { ::unlink(image.c_str()); });

  Emit(ctx_, events::kProgress, events::stepProgress(events::kHalvorine, 90, "Unpacking DMG...", app.Version));
  auto installed = mountAndCopyDMG(image, kHalvorineBundle, kApplicationsDir);
  if (!installed) {
    log::Error("Halvorine installation failed", "error", installed.error());
    Emit(ctx_, events::kProgress,
         events::stepProgress(events::kHalvorine, 0, "Installation failed", app.Version));
  } else {
    log::Info("Halvorine installation successful");
    Emit(ctx_, events::kProgress, events::stepProgress(events::kHalvorine, 100, "Installed", app.Version));
    Emit(ctx_, events::kComplete, events::completePayload(events::kHalvorine));
  }
  return installed;
}

// Returns whether each installed bundle path exists, in the order {Pimbrasco, Halvorine}; callers
// must index the array that way.
std::array<bool, 2> DownloadService::CheckApplications() {
  log::Info("Checking for existing applications");
  const bool pimbrasco = exists(kPimbrascoInstalled);
  const bool halvorine = exists(kHalvorineInstalled);
  log::Info("Application check results", "pimbrasco", pimbrasco, "halvorine", halvorine);
  return {pimbrasco, halvorine};
}

// Asks the system's open tool to launch the installed bundle. The tool's output is discarded, and
// a failure to start or a nonzero exit becomes the error.
Result<void> DownloadService::OpenHalvorine() {
  log::Info("Opening Halvorine");
  if (auto opened = cmd_->Run("open", {kHalvorineInstalled}); !opened) return fail("failed to open Halvorine", opened.error());
  return {};
}

Result<void> DownloadService::OpenPimbrasco() {
  log::Info("Opening Pimbrasco");
  if (auto opened = cmd_->Run("open", {kPimbrascoInstalled}); !opened) return fail("failed to open Pimbrasco", opened.error());
  return {};
}

}  // namespace zovra
