#pragma once

// Fakes for the facade's collaborators: the shell context, the facade's own
// command runner, and the service's HTTP client, file system and tools.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/services/command_runner.hpp"
#include "backend/services/file_system.hpp"
#include "backend/services/http_client.hpp"
#include "shell/context.hpp"

namespace facade_test {

struct RecordedEvent {
  std::string name;
  std::optional<shell::Payload> payload;
};

// Records emits in order, keeps subscriptions and answers dialogs from a
// script.
class FakeContext final : public shell::Context {
 public:
  void emit(std::string_view name, std::optional<shell::Payload> payload) override;
  std::function<void()> subscribe(std::string name, shell::EventListener listener) override;
  zovra::Result<std::string> messageDialog(const shell::MessageDialogSettings& settings) override;
  void setLogLevel(shell::LogLevel level) override;
  void quit() override {}

  void answerDialogWith(zovra::Result<std::string> answer);
  // Delivers a page event to every listener subscribed for its name.
  void deliver(const std::string& name, const nlohmann::json& args);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> eventsNamed(std::string_view name) const;
  std::vector<std::string> subscriptions() const;
  std::vector<shell::MessageDialogSettings> dialogs() const;
  std::vector<shell::LogLevel> logLevels() const;
  void forgetEvents();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<std::pair<std::string, shell::EventListener>> listeners_;
  std::deque<zovra::Result<std::string>> answers_;
  std::vector<shell::MessageDialogSettings> dialogs_;
  std::vector<shell::LogLevel> levels_;
};

struct RecordedCommand {
  std::string tool;
  std::vector<std::string> args;
  bool operator==(const RecordedCommand&) const = default;
};

// Records every tool run and answers with a scripted result. Nothing is ever
// started, so pkill here cannot touch a real process.
class FakeRunner final : public zovra::CommandRunner {
 public:
  using Answer = std::function<zovra::Result<void>(const RecordedCommand&)>;
  explicit FakeRunner(Answer answer = {}) : answer_(std::move(answer)) {}

  zovra::Result<void> Run(const std::string& tool, const std::vector<std::string>& args) override;
  zovra::CommandOutput RunOutput(const std::string& tool, const std::vector<std::string>& args) override;

  std::vector<RecordedCommand> commands() const;
  std::vector<RecordedCommand> commandsOf(std::string_view tool) const;
  void forgetCommands();

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<RecordedCommand> commands_;
};

// Like open(1): fails for a path that does not exist.
zovra::Result<void> openLikeTheTool(const RecordedCommand& command);

// A one-shot gate that requests can be held at.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool isOpen_ = false;
};

// Serves fixed bodies by URL; every other URL fails to connect. Requests for
// held URLs wait at the gate first.
class FakeHTTPClient final : public zovra::HTTPClient {
 public:
  void serve(std::string url, int status, std::string body);
  void holdRequestsTo(std::string url, std::shared_ptr<Gate> gate);

  zovra::Result<zovra::HTTPResponse> Do(const zovra::HTTPRequest& request) override;

  // "METHOD URL" of every request, in order.
  std::vector<std::string> requests() const;
  // Waits until a request "METHOD URL" has been made.
  void waitForRequest(const std::string& entry);

 private:
  struct Route {
    int status;
    std::string body;
  };
  mutable std::mutex mutex_;
  std::condition_variable requested_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::shared_ptr<Gate>> held_;
  std::vector<std::string> requests_;
};

// Paths in `existing` stat as directories; nothing can be created.
class FakeFileSystem final : public zovra::FileSystem {
 public:
  explicit FakeFileSystem(std::set<std::string> existing = {}) : existing_(std::move(existing)) {}
  zovra::Result<std::unique_ptr<zovra::File>> Create(const std::string& path) override;
  zovra::Result<void> MkdirAll(const std::string& path, mode_t mode) override;
  zovra::Result<void> Remove(const std::string& path) override;
  zovra::Result<zovra::FileInfo> Stat(const std::string& path) override;

 private:
  std::set<std::string> existing_;
};

}  // namespace facade_test
