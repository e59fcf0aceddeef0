#pragma once

// What one log call becomes before an output formats it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/logger/logger.hpp"

namespace zovra::log {

// A wall-clock instant together with the local zone's offset from UTC at
// that instant, so outputs never consult the process's zone themselves.
struct RecordTime {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::int32_t utcOffsetSeconds = 0;
};

struct Attr {
  std::string key;
  Value value;
};

struct Record {
  RecordTime time;
  Level level = Level::Info;
  std::string message;
  std::vector<Attr> attrs;
};

// "DEBUG", "INFO", "ERROR"; a level between the named ones is written
// relative to the one below it ("INFO+2").
std::string levelName(Level level);

}  // namespace zovra::log
