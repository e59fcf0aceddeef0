/*
 * Implements the fakes. FakeContext records emitted events, dialog settings and log levels, and
 * hands out scripted dialog answers; FakeRunner records commands and answers them through an
 * optional callback. FakeHTTPClient serves canned routes and can hold requests at a Gate until a
 * test opens it; FakeFileSystem only reports the paths it was given as existing. The recording
 * classes guard their state with a mutex because the App calls them from its own tasks while the
 * test reads them. Their accessors return copies, so the test never touches shared state outside
 * the lock.
 */
#include "fakes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace facade_test {

void FakeContext::emit(std::string_view name, std::optional<shell::Payload> payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload)});
}

std::function<void()> FakeContext::subscribe(std::string name, shell::EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(std::move(name), std::move(listener));
  // The returned unsubscribe function does nothing, so listeners stay registered for the fixture's
  // whole life.
  return [] {};
}

zovra::Result<std::string> FakeContext::messageDialog(const shell::MessageDialogSettings& settings) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(settings);
  // The settings are recorded before the answer check, so a dialog with no scripted answer still
  // shows up in dialogs() even though it fails.
  if (answers_.empty()) return zovra::fail("no answer scripted");
  // Answers are consumed in the order answerDialogWith queued them, one per dialog.
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void FakeContext::setLogLevel(shell::LogLevel level) {
  std::lock_guard lock(mutex_);
  levels_.push_back(level);
}

void FakeContext::answerDialogWith(zovra::Result<std::string> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

// Copies the matching listeners under the lock and calls them after releasing it. A listener that
// emits, subscribes or opens a dialog on this context therefore does not deadlock on mutex_.
void FakeContext::deliver(const std::string& name, const nlohmann::json& args) {
  std::vector<shell::EventListener> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [subscribed, listener] : listeners_)
      if (subscribed == name) matching.push_back(listener);
  }
  for (const auto& listener : matching) listener(args);
}

std::vector<RecordedEvent> FakeContext::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeContext::eventsNamed(std::string_view name) const {
  std::vector<RecordedEvent> named;
  // events() returns a copy, so moving out of its elements leaves the recorded list untouched.
  for (auto& event : events())
    if (event.name == name) named.push_back(std::move(event));
  return named;
}

std::vector<std::string> FakeContext::subscriptions() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : listeners_) names.push_back(entry.first);
  return names;
}

std::vector<shell::MessageDialogSettings> FakeContext::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void FakeContext::forgetEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<shell::LogLevel> FakeContext::logLevels() const {
  std::lock_guard lock(mutex_);
  return levels_;
}

zovra::Result<void> FakeRunner::Run(const std::string& tool, const std::vector<std::string>& args) {
  RecordedCommand command{tool, args};
  {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
  }
  // With no answer callback, every command succeeds.
  return answer_ ? answer_(command) : zovra::Result<void>{};
}

zovra::CommandOutput FakeRunner::RunOutput(const std::string& tool, const std::vector<std::string>& args) {
  // Output is always empty. The status is whatever Run returns for the same command, and Run also
  // records it.
  return {.output = "", .status = Run(tool, args)};
}

std::vector<RecordedCommand> FakeRunner::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<RecordedCommand> FakeRunner::commandsOf(std::string_view tool) const {
  std::vector<RecordedCommand> matching;
  for (auto& command : commands())
    if (command.tool == tool) matching.push_back(std::move(command));
  return matching;
}

void FakeRunner::forgetCommands() {
  std::lock_guard lock(mutex_);
  commands_.clear();
}

zovra::Result<void> openLikeTheTool(const RecordedCommand& command) {
  // Any other tool or argument count succeeds. For a single-argument open, the result depends on
  // whether that path exists on the real disk, so makeBundle decides the outcome.
  if (command.tool != "open" || command.args.size() != 1) return {};
  struct stat info {};
  if (::stat(command.args[0].c_str(), &info) == 0) return {};
  return zovra::fail("exit status 1");
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    isOpen_ = true;
  }
  // Notifies after releasing the lock. The flag stays set, so later waiters pass straight through.
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and against waiting after open has already run.
  opened_.wait(lock, [this] { return isOpen_; });
}

namespace {

class StringBody final : public zovra::ResponseBody {
 public:
  explicit StringBody(std::string data) : data_(std::move(data)) {}
  zovra::Result<std::size_t> read(std::span<std::byte> buffer) override {
    // Copies at most what is left, so reads after the end return 0.
    const std::size_t n = std::min(buffer.size(), data_.size() - offset_);
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void close() override {}

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

}  // namespace

void FakeHTTPClient::serve(std::string url, int status, std::string body) {
  std::lock_guard lock(mutex_);
  routes_[std::move(url)] = {status, std::move(body)};
}

void FakeHTTPClient::holdRequestsTo(std::string url, std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mutex_);
  held_[std::move(url)] = std::move(gate);
}

// Records the request and looks up its gate and route under one lock. It then notifies
// waitForRequest before possibly blocking at the gate, so a test can see a request arrive while it
// is held. Waiting outside the lock lets other requests and accessors proceed.
zovra::Result<zovra::HTTPResponse> FakeHTTPClient::Do(const zovra::HTTPRequest& request) {
  std::shared_ptr<Gate> gate;
  std::optional<Route> route;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.method + " " + request.url);
    if (auto held = held_.find(request.url); held != held_.end()) gate = held->second;
    if (auto found = routes_.find(request.url); found != routes_.end()) route = found->second;
  }
  requested_.notify_all();
  if (gate) gate->wait();
  // An unrouted URL fails with a connection error, and only after its gate, never with an HTTP
  // status.
  if (!route) return zovra::fail("dial tcp: connection refused");

  zovra::HTTPResponse response;
  response.statusCode = route->status;
  response.status = std::to_string(route->status);
  // A HEAD response keeps the route's full content length but gets an empty body. For example, a
  // 10-byte route answers HEAD with contentLength 10 and nothing to read.
  response.contentLength = static_cast<std::int64_t>(route->body.size());
  response.body = std::make_unique<StringBody>(request.method == "HEAD" ? std::string() : route->body);
  return response;
}

std::vector<std::string> FakeHTTPClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHTTPClient::waitForRequest(const std::string& entry) {
  std::unique_lock lock(mutex_);
  // Wakes on every request's notify and returns once the exact "METHOD URL" string is recorded,
  // including requests made before this call.
  requested_.wait(lock, [&] { return std::ranges::find(requests_, entry) != requests_.end(); });
}

// Every create fails, so any flow that writes a file through this file system ends in an error.
zovra::Result<std::unique_ptr<zovra::File>> FakeFileSystem::Create(const std::string& path) {
  return zovra::fail("open " + path + ": read-only file system");
}

zovra::Result<void> FakeFileSystem::MkdirAll(const std::string&, mode_t) { return {}; }

zovra::Result<void> FakeFileSystem::Remove(const std::string&) { return {}; }

zovra::Result<zovra::FileInfo> FakeFileSystem::Stat(const std::string& path) {
  if (!existing_.contains(path)) return zovra::fail("stat " + path + ": no such file or directory");
  // Existing paths always stat as empty directories with mode 0755.
  return zovra::FileInfo{.size = 0, .isDirectory = true, .mode = 0755};
}

}  // namespace facade_test
