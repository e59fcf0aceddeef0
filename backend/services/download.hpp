#pragma once

// The download and installation service: manifest, verified download,
// installers and the orchestration of both installations.

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/base/error.hpp"
#include "backend/services/command_runner.hpp"
#include "backend/services/event_emitter.hpp"
#include "backend/services/file_system.hpp"
#include "backend/services/http_client.hpp"
#include "shell/context.hpp"

namespace zovra {

// Set at build time (ZOVRA_MANIFEST_URL).
extern const std::string latestInfoURL;

struct AppInfo {
  std::string Version;
  std::string URL;
  std::string SHA256;
};

struct LatestInfo {
  AppInfo Halvorine;
  AppInfo Pimbrasco;
};

// Decodes a release manifest: keys matched regardless of case, unknown
// members ignored, null or missing members left empty.
Result<LatestInfo> decodeLatestInfo(std::string_view json);

// True exactly when a HEAD of the URL ends in 200 within 5 s. Uses a client
// of its own that honours proxy variables.
bool IsRemoteAvailable(const std::string& url);

// The temporary directory: TMPDIR when set and not empty, else "/tmp".
std::string tempDir();
// The temporary directory joined with name, cleaned.
std::string tempPath(std::string_view name);
// A new scratch download path "zovra-installer-<ns>"; never the same twice in
// one process.
std::string tempFileName();
// Nanoseconds since 1970, strictly increasing within the process.
std::int64_t uniqueNanos();

class DownloadService final : public EventEmitter {
 public:
  DownloadService(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter,
                  std::shared_ptr<HTTPClient> client, std::shared_ptr<FileSystem> fs,
                  std::shared_ptr<CommandRunner> cmd);
  // Tests point the manifest fetch at their own server; the program always
  // uses latestInfoURL.
  DownloadService(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter,
                  std::shared_ptr<HTTPClient> client, std::shared_ptr<FileSystem> fs,
                  std::shared_ptr<CommandRunner> cmd, std::string manifestURL);

  // Forwards unchanged to the emitter given at construction.
  void Emit(shell::Context* ctx, std::string_view name, shell::Payload payload) override;
  shell::Context* context() const { return ctx_; }

  Result<LatestInfo> GetLatestInfo();
  Result<void> DownloadFile(std::string_view name, std::string_view url, std::string_view dest);
  Result<void> mountAndCopyDMG(std::string_view image, std::string_view bundle, std::string_view destDir);

  // Runs both installations in parallel and waits for both; failures reach
  // the page as events only.
  Result<void> DownloadAndInstallAll();
  // {Pimbrasco installed, Halvorine installed}
  std::array<bool, 2> CheckApplications();
  Result<void> OpenHalvorine();
  Result<void> OpenPimbrasco();

 private:
  bool exists(const std::string& path);
  Result<std::int64_t> getFileSize(std::string_view url);
  Result<void> downloadAndInstallHalvorine();
  Result<void> downloadAndInstallPimbrasco();

  std::shared_ptr<EventEmitter> emitter_;
  shell::Context* ctx_;
  std::shared_ptr<HTTPClient> client_;
  std::shared_ptr<FileSystem> fs_;
  std::shared_ptr<CommandRunner> cmd_;
  std::string manifestURL_;
};

// The constructor of the real service: the shared libcurl client (keep-alives
// and compression off, 600 s, no proxy), osFS and realCommandRunner.
std::unique_ptr<DownloadService> Download(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter);

// Installs pimbrasco.app from a zip archive into destDir.
Result<void> unzipFile(std::string_view archive, std::string_view destDir, CommandRunner& runner);

}  // namespace zovra
