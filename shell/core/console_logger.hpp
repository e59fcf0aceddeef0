#pragma once

// The shell's own console logger: one line per message on standard error,
// "INF | text", filtered by a level that any thread may change. By default only
// errors pass.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/context.hpp"

namespace shell {

class ConsoleLogger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  ConsoleLogger();  // writes to standard error
  explicit ConsoleLogger(Sink sink);

  void setLevel(LogLevel level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
  bool enabled(LogLevel level) const { return static_cast<int>(level) >= level_.load(std::memory_order_relaxed); }
  void log(LogLevel level, std::string_view text);

 private:
  std::atomic<int> level_{static_cast<int>(LogLevel::Error)};
  std::mutex mutex_;
  Sink sink_;
};

// "TRC", "DBG", "INF", "WRN", "ERR".
std::string_view levelTag(LogLevel level);

}  // namespace shell
