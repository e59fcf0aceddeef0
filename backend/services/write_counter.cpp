/*
 * Turns each chunk of a download into a progress event. Write adds the chunk to Current and keeps
 * a moving average of speed from samples taken at least a second apart. From that it estimates the
 * time left and emits a progress event when the emitter is a DownloadService. The first call with
 * a positive Total sets up the timing state.
 */
#include "backend/services/write_counter.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "backend/events/events.hpp"
#include "backend/logger/logger.hpp"
#include "backend/services/download.hpp"

namespace zovra {

namespace {

constexpr std::size_t kMaxSpeedSamples = 5;
constexpr double kBytesPerMiB = 1024.0 * 1024.0;

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Truncates toward zero; values beyond the integer range (a crawling
// download of a huge file) are pinned to its ends rather than overflowing.
std::int64_t truncatedSeconds(double seconds) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (std::isnan(seconds)) return 0;
  if (seconds >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (seconds <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(seconds);
}

// "%d:%02d remaining"; a negative value keeps its sign in both fields (0:-5).
std::string remainingText(double remainingSeconds) {
  const std::int64_t whole = truncatedSeconds(remainingSeconds);
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld remaining", static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
  return text;
}

}  // namespace

std::size_t WriteCounter::Write(std::span<const std::byte> chunk) {
  Current += static_cast<std::int64_t>(chunk.size());
  // With no known size only the byte count advances; no timing is done and no event is emitted.
  if (Total <= 0) return chunk.size();

  // An injected clock, when set, replaces the steady clock.
  const auto readClock = [this] { return clock ? clock() : std::chrono::steady_clock::now(); };
  const auto now = readClock();
  if (!startTime) {
    startTime = now;
    lastUpdate = now;
    lastBytes = 0;
    speedSamples.clear();
    speedSamples.reserve(kMaxSpeedSamples);
  }

  const double elapsed = secondsBetween(lastUpdate, now);
  // A sample is taken only after a full second, and the window keeps the latest five; for example,
  // 6 MiB over 2 s adds 3 MiB/s.
  if (elapsed >= 1.0) {
    speedSamples.push_back(static_cast<double>(Current - lastBytes) / elapsed);
    if (speedSamples.size() > kMaxSpeedSamples) speedSamples.erase(speedSamples.begin());
    lastUpdate = now;
    lastBytes = Current;
  }

  double avgSpeed = 0;
  if (!speedSamples.empty()) {
    double sum = 0.0;
    for (double sample : speedSamples) sum += sample;
    avgSpeed = sum / static_cast<double>(speedSamples.size());
  } else {
    // Before the first sample exists, the speed is the average since the first call.
    const double sinceStart = secondsBetween(*startTime, readClock());
    if (sinceStart > 0) avgSpeed = static_cast<double>(Current) / sinceStart;
  }

  const double remainingSeconds = avgSpeed > 0 ? static_cast<double>(Total - Current) / avgSpeed : 0;
  const double downloadPercent = static_cast<double>(Current) / static_cast<double>(Total) * 100;
  // The download covers 0 to 90 percent, leaving 90 and 100 to the install steps. For example, 40
  // of 100 MiB gives 36, and at 2 MiB/s the remaining 60 MiB reads "0:30 remaining".
  const double scaledProgress = 0.9 * downloadPercent;

  log::Debug("Progress values", "current", Current, "total", Total, "downloadPercent", downloadPercent,
             "scaledProgress", scaledProgress, "remainingSeconds", remainingSeconds, "avgSpeed", avgSpeed);

  // Only the service knows the shell context an event must carry.
  if (auto* service = dynamic_cast<DownloadService*>(emitter)) {
    service->Emit(service->context(), events::kProgress,
                  events::downloadingProgress(Name, scaledProgress, remainingText(remainingSeconds),
                                              static_cast<double>(size) / kBytesPerMiB, version, remainingSeconds));
  }
  return chunk.size();
}

}  // namespace zovra
