// The process-wide logger, LogFile and start-up.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "backend/logger/log_file.hpp"
#include "backend/logger/log_location.hpp"
#include "backend/logger/logger.hpp"
#include "backend/logger/structured_logger.hpp"

namespace zovra::log {

LogFileHandle LogFile;

namespace {

// Never destroyed: threads may still log while the process exits.
std::shared_ptr<const Logger>& processLogger() {
  static auto* logger = new std::shared_ptr<const Logger>();
  return *logger;
}

}  // namespace

std::shared_ptr<const Logger> replaceProcessLogger(std::shared_ptr<const Logger> logger) {
  return std::exchange(processLogger(), std::move(logger));
}

bool enabled(Level level) {
  const auto& logger = processLogger();
  return logger && logger->enabled(level);
}

void emitRecord(Level level, std::string_view message, std::vector<Value> args) {
  if (const auto& logger = processLogger()) logger->emit(level, message, std::move(args));
}

zovra::Result<void> setUp() {
  // Start-up runs once; a second call must not open the file again.
  static bool done = false;
  if (done) return {};

  auto configDir = userConfigDir(std::getenv("HOME"));
  if (!configDir) return zovra::fail("failed to get config directory", configDir.error());

  const std::string directory = logDirectory(*configDir);
  if (auto made = makeDirectoryTree(directory, 0755); !made) {
    return zovra::fail("failed to create log directory", made.error());
  }

  const std::string path = logFilePath(directory);
  if (auto opened = LogFile.open(path); !opened) return zovra::fail("failed to open log file", opened.error());

  // A reader of standard output that has gone away must cost a dropped line,
  // not the process.
  std::signal(SIGPIPE, SIG_IGN);
  processLogger() = std::make_shared<const Logger>(
      makeInstallerHandler(std::make_shared<LogFileSink>(LogFile), std::make_shared<FdSink>(STDOUT_FILENO)));
  done = true;
  Info("Log file initialized", "path", path);
  return {};
}

void setUpOrExit() {
  if (auto ready = setUp(); !ready) {
    const std::string report = "fatal: " + ready.error().what() + "\n";
    std::fputs(report.c_str(), stderr);
    std::exit(2);
  }
}

}  // namespace zovra::log
