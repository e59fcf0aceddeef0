/*
 * Names levels by their numeric distance from the nearest named level at or below them.
 */
#include "backend/logger/record.hpp"

namespace zovra::log {

std::string levelName(Level level) {
  const int value = static_cast<int>(level);
  const auto relative = [](const char* name, int delta) {
    return delta == 0 ? std::string(name) : std::string(name) + (delta > 0 ? "+" : "") + std::to_string(delta);
  };
  // For value 2 this gives INFO+2; for -6, below Debug, it gives DEBUG-2, with the minus coming
  // from to_string.
  if (value < static_cast<int>(Level::Info)) return relative("DEBUG", value - static_cast<int>(Level::Debug));
  if (value < static_cast<int>(Level::Error)) return relative("INFO", value - static_cast<int>(Level::Info));
  return relative("ERROR", value - static_cast<int>(Level::Error));
}

}  // namespace zovra::log
