#pragma once

// The page bridge: everything between the back end and the page's runtime
// that does not depend on the window system. Calls from the page carry an id;
// their replies and the back end's events share one outgoing queue, which the
// UI thread drains in bounded batches, one script evaluation per batch, with
// at most two batches in the page at a time. A back end supplies the few hooks
// of BridgeHost.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.hpp"
#include "shell/core/console_logger.hpp"
#include "shell/settings.hpp"

namespace shell {

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // Any thread, never blocks: have Bridge::drain run on the UI thread once
  // the delay has passed (at once for zero).
  virtual void scheduleDrain(std::chrono::milliseconds delay) = 0;
  // UI thread: evaluate the script in the page, then call Bridge::batchDone
  // on the UI thread once the page has run it (or failed to).
  virtual void evaluateScript(std::string script) = 0;
  // Any thread: end the main loop.
  virtual void quitMainLoop() = 0;
};

// Runs a piece of work on a task of its own.
using TaskRunner = std::function<void(std::function<void()>)>;
TaskRunner detachedTaskRunner();

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Bounds on one batch, so that a burst of events cannot hold the page's
  // thread (and the window) for long.
  static constexpr std::size_t kMaxBatchItems = 2048;
  static constexpr std::size_t kMaxBatchBytes = 1 << 20;
  // Batches handed to the page and not yet run: two keep the page busy while
  // the previous one's completion travels back; more would only queue there.
  static constexpr int kMaxBatchesInPage = 2;
  // A steady trickle of events goes to the page at most once a frame: every
  // batch costs the page a render, and the screen shows no more than that.
  // A full batch waiting goes at once, so a burst drains at full speed.
  static constexpr std::chrono::milliseconds kBatchInterval{16};

  static std::shared_ptr<Bridge> create(std::vector<BoundObject> objects,
                                        TaskRunner runTask = detachedTaskRunner(),
                                        std::shared_ptr<ConsoleLogger> logger = std::make_shared<ConsoleLogger>());

  void attach(BridgeHost* host);
  // After detach nothing reaches the host: events are dropped, quit is a no-op.
  void detach();

  // Back-end side, any thread.
  void emit(std::string_view name, const std::optional<Payload>& payload);
  std::function<void()> subscribe(std::string name, EventListener listener);
  void quit();
  ConsoleLogger& logger() { return *logger_; }

  // UI thread.
  void pageLoadStarted();
  void handlePageMessage(std::string_view message);
  void drain();
  void batchDone();

  std::size_t queuedItems() const;

 private:
  Bridge(std::vector<BoundObject> objects, TaskRunner runTask, std::shared_ptr<ConsoleLogger> logger);

  void enqueue(std::string item);
  void scheduleDrainLocked();
  void handleCall(const nlohmann::json& message);
  void handlePageEvent(const nlohmann::json& message);
  void notifyListeners(std::string_view name, std::function<nlohmann::json()> makeArgs);

  const std::map<std::string, BoundMethod, std::less<>> methods_;
  const TaskRunner runTask_;
  const std::shared_ptr<ConsoleLogger> logger_;

  mutable std::mutex queueMutex_;
  BridgeHost* host_ = nullptr;
  std::deque<std::string> outbox_;
  bool pageReady_ = false;
  bool drainScheduled_ = false;
  int batchesInPage_ = 0;
  std::chrono::steady_clock::time_point lastDrain_{};

  std::mutex listenerMutex_;
  std::map<std::string, std::map<std::uint64_t, std::shared_ptr<const EventListener>>, std::less<>> listeners_;
  std::uint64_t nextListenerId_ = 1;
};

}  // namespace shell
