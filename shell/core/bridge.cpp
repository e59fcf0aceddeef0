/*
 * Connects the back end to the page. Events from emit and replies to page calls become small
 * script texts in one queue, and drain joins them into a single receive call per batch that the
 * host evaluates on the UI thread. queueMutex_ guards the host pointer, the queue and the batch
 * accounting, while listenerMutex_ guards the subscribed listeners. The host calls pageLoadStarted
 * and feeds handlePageMessage; once a "ready" message arrives, scheduleDrainLocked requests
 * drains, and batchDone frees each batch slot. Bound methods and event listeners run through
 * runTask_.
 */
#include "shell/core/bridge.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "shell/core/script_json.hpp"

namespace shell {
namespace {

constexpr std::string_view kBatchPrefix = "window.__zovraShell._receive([";
constexpr std::string_view kBatchSuffix = "]);";

// Keys are "object.method"; on a duplicate key emplace keeps the first method.
std::map<std::string, BoundMethod, std::less<>> methodTable(std::vector<BoundObject> objects) {
  std::map<std::string, BoundMethod, std::less<>> table;
  for (auto& object : objects) {
    for (auto& [name, method] : object.methods) table.emplace(object.name + "." + name, std::move(method));
  }
  return table;
}

std::string textMember(const nlohmann::json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json arrayMember(const nlohmann::json& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_array() ? *it : nlohmann::json::array();
}

}  // namespace

TaskRunner detachedTaskRunner() {
  // The jthread is detached at once, so nothing joins the work and it may outlive its caller.
  return [](std::function<void()> work) { std::jthread(std::move(work)).detach(); };
}

std::shared_ptr<Bridge> Bridge::create(std::vector<BoundObject> objects, TaskRunner runTask,
                                       std::shared_ptr<ConsoleLogger> logger) {
  // Uses new rather than make_shared because the constructor is private.
  return std::shared_ptr<Bridge>(new Bridge(std::move(objects), std::move(runTask), std::move(logger)));
}

Bridge::Bridge(std::vector<BoundObject> objects, TaskRunner runTask, std::shared_ptr<ConsoleLogger> logger)
    : methods_(methodTable(std::move(objects))), runTask_(std::move(runTask)), logger_(std::move(logger)) {}

void Bridge::attach(BridgeHost* host) {
  const std::lock_guard lock(queueMutex_);
  host_ = host;
}

// Queued items are discarded and the page counts as not ready, so nothing queued for an old page
// reaches a later one.
void Bridge::detach() {
  const std::lock_guard lock(queueMutex_);
  host_ = nullptr;
  outbox_.clear();
  pageReady_ = false;
}

void Bridge::emit(std::string_view name, const std::optional<Payload>& payload) {
  // Serialised here, on the emitting thread, so that the UI thread only joins
  // finished texts.
  std::string item;
  item.reserve(64);
  // An event item is ["e","name",payload], or ["e","name"] when there is no payload.
  item += "[\"e\",";
  appendScriptString(item, name);
  if (payload) {
    item += ',';
    appendScriptPayload(item, *payload);
  }
  item += ']';
  enqueue(std::move(item));
  // The JSON arguments are built only when the name has listeners; they are [] or [payload].
  notifyListeners(name, [&payload] {
    auto args = nlohmann::json::array();
    if (payload) args.push_back(payloadToJson(*payload));
    return args;
  });
}

std::function<void()> Bridge::subscribe(std::string name, EventListener listener) {
  const std::lock_guard lock(listenerMutex_);
  const std::uint64_t id = nextListenerId_++;
  listeners_[name].emplace(id, std::make_shared<const EventListener>(std::move(listener)));
  // The removal holds only a weak pointer, so it does not keep the bridge alive and does nothing
  // once the bridge is gone. Calling it twice is harmless.
  return [weak = weak_from_this(), name, id] {
    if (const auto self = weak.lock()) {
      const std::lock_guard removeLock(self->listenerMutex_);
      const auto it = self->listeners_.find(name);
      if (it == self->listeners_.end()) return;
      it->second.erase(id);
      if (it->second.empty()) self->listeners_.erase(it);
    }
  };
}

void Bridge::quit() {
  const std::lock_guard lock(queueMutex_);
  if (host_) host_->quitMainLoop();
}

void Bridge::enqueue(std::string item) {
  const std::lock_guard lock(queueMutex_);
  if (!host_) return;  // the window is gone; nobody can receive it
  outbox_.push_back(std::move(item));
  scheduleDrainLocked();
}

void Bridge::scheduleDrainLocked() {
  // At most one drain is pending at a time. None is requested while two batches are in the page,
  // before "ready", with nothing queued or with no host.
  if (drainScheduled_ || batchesInPage_ >= kMaxBatchesInPage || !pageReady_ || outbox_.empty() || !host_) return;
  drainScheduled_ = true;
  auto delay = std::chrono::milliseconds::zero();
  // A partial batch waits out the rest of the 16 ms interval since the last drain: 5 ms after a
  // drain, the delay is 11 ms. A full batch, or an interval that has already passed, goes at once.
  if (outbox_.size() < kMaxBatchItems) {
    const auto since = std::chrono::steady_clock::now() - lastDrain_;
    if (since < kBatchInterval) {
      delay = std::chrono::ceil<std::chrono::milliseconds>(kBatchInterval - since);
    }
  }
  host_->scheduleDrain(delay);
}

void Bridge::pageLoadStarted() {
  const std::lock_guard lock(queueMutex_);
  // Until the new page sends "ready", queued items stay in the outbox.
  pageReady_ = false;
}

void Bridge::drain() {
  std::string script;
  BridgeHost* host = nullptr;
  {
    const std::lock_guard lock(queueMutex_);
    // Cleared first, so that the scheduleDrainLocked call below may request the next drain.
    drainScheduled_ = false;
    if (!host_ || !pageReady_ || batchesInPage_ >= kMaxBatchesInPage || outbox_.empty()) return;
    script.reserve(kBatchPrefix.size() + kBatchSuffix.size() + 64 * std::min(outbox_.size(), kMaxBatchItems));
    script += kBatchPrefix;
    std::size_t items = 0;
    // A batch holds at most 2048 items, and no more are appended once the script reaches 1 MiB.
    // The first item is always taken whatever its size, so a batch can exceed the byte bound by
    // one item.
    while (!outbox_.empty() && items < kMaxBatchItems && (items == 0 || script.size() < kMaxBatchBytes)) {
      if (items != 0) script += ',';
      script += outbox_.front();
      outbox_.pop_front();
      ++items;
    }
    script += kBatchSuffix;
    // Each batch holds a slot until the host reports it done through batchDone.
    ++batchesInPage_;
    lastDrain_ = std::chrono::steady_clock::now();
    host = host_;
    scheduleDrainLocked();  // the next batch may follow before this one is done
  }
  // Evaluated outside the lock: emitters must never wait for the page.
  host->evaluateScript(std::move(script));
}

void Bridge::batchDone() {
  const std::lock_guard lock(queueMutex_);
  if (batchesInPage_ > 0) --batchesInPage_;
  scheduleDrainLocked();
}

std::size_t Bridge::queuedItems() const {
  const std::lock_guard lock(queueMutex_);
  return outbox_.size();
}

void Bridge::handlePageMessage(std::string_view text) {
  // Parses without exceptions; a parse failure yields a non-object value and ends in the warning
  // below.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) {
    logger_->log(LogLevel::Warning, "Ignored a malformed message from the page");
    return;
  }
  const std::string type = textMember(message, "type");
  if (type == "call") {
    handleCall(message);
  } else if (type == "emit") {
    handlePageEvent(message);
  } else if (type == "log") {
    const std::string level = textMember(message, "level");
    logger_->log(level == "error" ? LogLevel::Error : LogLevel::Info, textMember(message, "text"));
  } else if (type == "quit") {
    quit();
  } else if (type == "ready") {
    const std::lock_guard lock(queueMutex_);
    pageReady_ = true;
    scheduleDrainLocked();
  } else {
    logger_->log(LogLevel::Warning, "Ignored a message of unknown type from the page: " + type);
  }
}

void Bridge::handleCall(const nlohmann::json& message) {
  const auto idMember = message.find("id");
  if (idMember == message.end() || !idMember->is_number_integer()) {
    logger_->log(LogLevel::Warning, "Ignored a call without an id from the page");
    return;
  }
  const std::int64_t id = idMember->get<std::int64_t>();
  // Missing members give ".", so such a call finds no method and gets a failure reply.
  const std::string name = textMember(message, "object") + "." + textMember(message, "method");
  // A reply item is ["r",id,true|false,value] and travels through the same queue as events.
  auto reply = [self = shared_from_this(), id](bool ok, const nlohmann::json& value) {
    std::string item = "[\"r\",";
    item += std::to_string(id);
    item += ok ? ",true," : ",false,";
    appendScriptJson(item, value);
    item += ']';
    self->enqueue(std::move(item));
  };
  const auto method = methods_.find(name);
  if (method == methods_.end()) {
    reply(false, "no bound method " + name);
    return;
  }
  // The method pointer stays valid because methods_ is const and the captured self keeps the
  // bridge alive for the task. A thrown exception becomes a failure reply that names the method.
  runTask_([self = shared_from_this(), method = &method->second, args = arrayMember(message, "args"),
            reply = std::move(reply), name] {
    zovra::Result<nlohmann::json> result;
    try {
      result = (*method)(args);
    } catch (const std::exception& e) {
      result = zovra::fail(name + " failed: " + e.what());
    } catch (...) {
      result = zovra::fail(name + " failed");
    }
    if (result) {
      reply(true, *result);
    } else {
      reply(false, result.error().what());
    }
  });
}

void Bridge::handlePageEvent(const nlohmann::json& message) {
  const std::string name = textMember(message, "name");
  if (name.empty()) return;
  notifyListeners(name, [&message] { return arrayMember(message, "args"); });
}

void Bridge::notifyListeners(std::string_view name, std::function<nlohmann::json()> makeArgs) {
  // Listeners are copied under the lock and called outside it, so a listener may subscribe or
  // remove itself without deadlock. One shared args object serves every task.
  std::vector<std::shared_ptr<const EventListener>> targets;
  {
    const std::lock_guard lock(listenerMutex_);
    const auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    for (const auto& [id, listener] : it->second) targets.push_back(listener);
  }
  const auto args = std::make_shared<const nlohmann::json>(makeArgs());
  for (auto& listener : targets) {
    // Each listener runs as its own task; its exceptions are logged at error level and go no
    // further.
    runTask_([listener = std::move(listener), args, logger = logger_] {
      try {
        (*listener)(*args);
      } catch (const std::exception& e) {
        logger->log(LogLevel::Error, std::string("An event listener failed: ") + e.what());
      } catch (...) {
        logger->log(LogLevel::Error, "An event listener failed");
      }
    });
  }
}

}  // namespace shell
