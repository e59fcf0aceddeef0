#pragma once

// The installer facade: the one back-end object the shell knows. It prepares
// the machine at start-up, runs an installation when the page asks for it and
// shows the success dialog at the end.

#include <array>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "backend/base/error.hpp"
#include "backend/services/command_runner.hpp"
#include "backend/services/download.hpp"
#include "backend/services/event_emitter.hpp"
#include "shell/context.hpp"
#include "shell/settings.hpp"

namespace zovra {

// Makes the download service once the shell context is known.
using DownloadServiceFactory =
    std::function<std::unique_ptr<DownloadService>(shell::Context* ctx, std::shared_ptr<EventEmitter> emitter)>;
// Tells whether a URL answers at all.
using AvailabilityProbe = std::function<bool(const std::string& url)>;

class App {
 public:
  // The defaults are the real collaborators; tests hand in fakes, a scratch
  // install root and a scripted probe.
  explicit App(DownloadServiceFactory makeDownloadService = Download,
               std::shared_ptr<CommandRunner> commands = std::make_shared<realCommandRunner>(),
               std::string installRoot = "/Applications", AvailabilityProbe isAvailable = IsRemoteAvailable);

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Shell hooks.
  void startup(shell::Context& context);
  void shutdown(shell::Context& context);

  // Operations the page may call. Those that need the shell context or the
  // service wait until startup has finished.
  Result<void> StartInstallation();
  std::array<bool, 2> CheckApplications();
  Result<void> OpenHalvorine();
  Result<void> OpenPimbrasco();
  Result<void> ShowSuccessWindow();

  // The bound object "App" with exactly the five operations above.
  shell::BoundObject bindings();

  // Internal steps.
  Result<void> checkAvailability();
  void killProcesses();
  void cleanupExisting();
  void handleFrontendLog(const nlohmann::json& args);

 private:
  void waitForStartup();
  Result<void> openBundle(std::string_view name, const std::string& bundle);

  // Written once by startup before startupDone_ opens, only read afterwards.
  shell::Context* ctx = nullptr;
  std::unique_ptr<DownloadService> downloadService;

  DownloadServiceFactory makeDownloadService_;
  std::shared_ptr<CommandRunner> commands_;
  std::string installRoot_;
  AvailabilityProbe isAvailable_;

  std::once_flag startupOnce_;
  std::latch startupDone_{1};
  std::atomic<bool> installing_{false};
};

}  // namespace zovra
