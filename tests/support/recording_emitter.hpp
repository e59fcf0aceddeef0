#pragma once

// An EventEmitter that keeps every event it is given, in order, from any
// number of threads.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "backend/services/event_emitter.hpp"

namespace zovra::testing {

struct RecordedEvent {
  shell::Context* ctx = nullptr;
  std::string name;
  shell::Payload payload;
};

class RecordingEmitter final : public EventEmitter {
 public:
  void Emit(shell::Context* ctx, std::string_view name, shell::Payload payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({ctx, std::string(name), std::move(payload)});
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The events whose payload "name" member equals appName.
  std::vector<RecordedEvent> eventsFor(std::string_view appName) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events()) {
      auto it = e.payload.find("name");
      if (it != e.payload.end() && std::holds_alternative<std::string>(it->second) &&
          std::get<std::string>(it->second) == appName) {
        out.push_back(e);
      }
    }
    return out;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace zovra::testing
