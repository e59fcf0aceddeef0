/*
 * Formats log lines as "TAG | text" and hands each one to a sink under a mutex, so concurrent
 * messages never interleave; the level filter is read without locking.
 */
#include "shell/core/console_logger.hpp"

#include <cstdio>
#include <utility>

namespace shell {

std::string_view levelTag(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRC";
    case LogLevel::Debug: return "DBG";
    case LogLevel::Info: return "INF";
    case LogLevel::Warning: return "WRN";
    case LogLevel::Error: return "ERR";
  }
  // Reached only for a value outside the enumerators.
  return "???";
}

ConsoleLogger::ConsoleLogger()
    : ConsoleLogger([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      }) {}

ConsoleLogger::ConsoleLogger(Sink sink) : sink_(std::move(sink)) {}

void ConsoleLogger::log(LogLevel level, std::string_view text) {
  // Filtering comes before any formatting, so a disabled level costs only an atomic load.
  if (!enabled(level)) return;
  std::string line;
  line.reserve(text.size() + 8);
  line += levelTag(level);
  line += " | ";
  line += text;
  line += '\n';
  const std::lock_guard lock(mutex_);
  sink_(line);
}

}  // namespace shell
