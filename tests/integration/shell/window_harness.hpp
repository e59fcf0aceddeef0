#pragma once

// Runs the real shell window with a test page of its own: the page's script
// reports through the bound call Test.report, which ends the run. A watchdog
// ends a run that never reports.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/settings.hpp"

namespace shell_test {

inline constexpr const char* kWindowTitle = "Zovra Shell Test";

class WindowHarness {
 public:
  // script: the page's module, served as /assets/test.js. extraFiles: more
  // files under assets/, as {name, bytes}.
  explicit WindowHarness(std::string script, std::vector<std::pair<std::string, std::string>> extraFiles = {});

  void bind(std::string method, shell::BoundMethod handler);
  std::function<void(shell::Context&)> onStartup;
  std::function<void(shell::Context&)> onShutdown;
  shell::AboutInfo about{"Zovra Shell Test", "Version 0.0.1"};

  // Runs the window until the page reports or the limit passes; returns the
  // reported value (nullopt on time-out) and leaves the run's result in runResult.
  std::optional<nlohmann::json> run(std::chrono::seconds limit = std::chrono::seconds(60));

  // The context handed to the start-up hook; a call from the page may arrive
  // before the hook has run, so this waits for it.
  shell::Context& waitForContext();

  zovra::Result<void> runResult;
  shell::Context* context = nullptr;  // read it on the test's thread after run()

 private:
  std::mutex contextMutex_;
  std::condition_variable contextSet_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<shell::EmbeddedFile> embedded_;
  std::vector<std::pair<std::string, shell::BoundMethod>> methods_;
};

// Runs a command line and returns its standard output.
std::string commandOutput(const std::string& command);

}  // namespace shell_test
