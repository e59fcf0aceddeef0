#pragma once

// Sinks and a clock for building loggers in tests, away from the
// process-wide one.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/logger/sink.hpp"
#include "backend/logger/structured_logger.hpp"

namespace zovra::log::testing {

// Keeps every write as it arrived.
class CaptureSink final : public Sink {
 public:
  zovra::Result<void> write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(line);
    return {};
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

// 2026-03-01T09:05:07.12 UTC plus nanos, seen from a zone offsetSeconds east of UTC.
inline RecordTime fixedTime(std::int32_t offsetSeconds = 0, std::int64_t nanos = 120'000'000) {
  using namespace std::chrono;
  return {sys_days{year{2026} / March / 1} + hours{9} + minutes{5} + seconds{7} + nanoseconds{nanos}, offsetSeconds};
}

// The installer's handler shape over two capture sinks and a fixed clock.
struct CapturedLogger {
  std::shared_ptr<CaptureSink> file = std::make_shared<CaptureSink>();
  std::shared_ptr<CaptureSink> console = std::make_shared<CaptureSink>();
  Logger logger{makeInstallerHandler(file, console), [] { return fixedTime(); }};
};

// Names a parameterised case after its param's name member.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& test) const {
    return test.param.name;
  }
};

}  // namespace zovra::log::testing
