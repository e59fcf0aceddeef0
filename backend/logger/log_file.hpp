#pragma once

#include "backend/logger/logger.hpp"
#include "backend/logger/sink.hpp"

namespace zovra::log {

// The file output's sink: every line goes through the handle, so closing the
// handle silences the output.
class LogFileSink final : public Sink {
 public:
  explicit LogFileSink(LogFileHandle& file) : file_(file) {}
  zovra::Result<void> write(std::string_view line) override { return file_.write(line); }

 private:
  LogFileHandle& file_;
};

}  // namespace zovra::log
