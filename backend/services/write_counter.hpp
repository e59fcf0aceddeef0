#pragma once

// The progress meter of one download: counts bytes, measures speed over
// windows of at least a second, and sends one "progress" event per chunk.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/services/event_emitter.hpp"

namespace zovra {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct WriteCounter {
  std::int64_t Total = 0;
  std::int64_t Current = 0;
  std::string Name;
  std::int64_t size = 0;
  EventEmitter* emitter = nullptr;
  std::string version;
  std::optional<std::chrono::steady_clock::time_point> startTime;
  std::chrono::steady_clock::time_point lastUpdate{};
  std::int64_t lastBytes = 0;
  std::vector<double> speedSamples;
  // Injected by tests; steady_clock::now when empty.
  MonotonicClock clock;

  // Always takes the whole chunk.
  std::size_t Write(std::span<const std::byte> chunk);
};

}  // namespace zovra
