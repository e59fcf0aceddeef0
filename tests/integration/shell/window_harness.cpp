/*
 * Runs one shell window around an in-memory page for a test. The constructor assembles the
 * embedded files, bind adds methods to the Test object, and run starts the shell, blocking until
 * the page calls Test.report, someone quits, or a watchdog quits after the limit. The start-up
 * hook publishes the context both to run's shared state and to waitForContext, which bound methods
 * call from their own threads. commandOutput gives tests the standard output of shell commands
 * such as xdotool.
 */
#include "window_harness.hpp"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace shell_test {
namespace {

constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>test</title>
<script type="module" crossorigin src="/assets/test.js"></script></head>
<body><div id="root"></div></body></html>
)";

}  // namespace

WindowHarness::WindowHarness(std::string script, std::vector<std::pair<std::string, std::string>> extraFiles) {
  files_.emplace_back("page/index.html", kIndex);
  files_.emplace_back("page/assets/test.js", std::move(script));
  for (auto& [name, bytes] : extraFiles) files_.emplace_back("page/assets/" + name, std::move(bytes));
  for (const auto& [name, bytes] : files_) embedded_.push_back({name, bytes});
}

void WindowHarness::bind(std::string method, shell::BoundMethod handler) {
  methods_.emplace_back(std::move(method), std::move(handler));
}

std::optional<nlohmann::json> WindowHarness::run(std::chrono::seconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<nlohmann::json> report;
    shell::Context* context = nullptr;
  };
  // The state lives in a shared_ptr because the start-up hook, the report method and the watchdog
  // each capture a copy.
  auto shared = std::make_shared<Shared>();

  shell::AppSettings settings;
  settings.window.title = kWindowTitle;
  settings.window.width = settings.window.minWidth = settings.window.maxWidth = 800;
  settings.window.height = settings.window.minHeight = settings.window.maxHeight = 256;
  settings.window.background = {30, 30, 30, 1};
  settings.window.darkAppearance = true;
  settings.window.transparentWebView = true;
  settings.about = about;
  settings.assets = embedded_;
  settings.assetRoot = "page";
  settings.onStartup = [this, shared](shell::Context& ctx) {
    {
      const std::lock_guard lock(shared->mutex);
      shared->context = &ctx;
    }
    {
      const std::lock_guard lock(contextMutex_);
      context = &ctx;
    }
    contextSet_.notify_all();
    if (onStartup) onStartup(ctx);
  };
  settings.onShutdown = onShutdown;
  shell::BoundObject test{"Test", methods_};
  test.methods.emplace_back("report", [shared](const nlohmann::json& args) -> zovra::Result<nlohmann::json> {
    shell::Context* ctx = nullptr;
    {
      const std::lock_guard lock(shared->mutex);
      // The first report wins and later ones are ignored; a report with no arguments gives a null
      // value.
      if (!shared->report) shared->report = args.empty() ? nlohmann::json() : args[0];
      ctx = shared->context;
    }
    // quit is called after the lock has been released.
    if (ctx) ctx->quit();
    return nullptr;
  });
  settings.bind.push_back(std::move(test));

  std::jthread watchdog([shared, limit](std::stop_token) {
    std::unique_lock lock(shared->mutex);
    // On time-out the watchdog quits through the context, but only if start-up has run. The
    // finished flag, set once run returns, ends the wait early.
    if (!shared->done.wait_for(lock, limit, [&] { return shared->finished; }) && shared->context) {
      shared->context->quit();
    }
  });
  runResult = shell::run(std::move(settings));
  {
    const std::lock_guard lock(shared->mutex);
    // finished is set under the lock and then notified, so the watchdog cannot miss it. Joining
    // first means no other thread still touches report when it is read.
    shared->finished = true;
  }
  shared->done.notify_all();
  watchdog.join();
  const std::lock_guard lock(shared->mutex);
  return shared->report;
}

shell::Context& WindowHarness::waitForContext() {
  std::unique_lock lock(contextMutex_);
  contextSet_.wait(lock, [this] { return context != nullptr; });
  return *context;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 512> buffer{};
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

}  // namespace shell_test
