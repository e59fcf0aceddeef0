#pragma once

// Where an output's finished lines go.

#include <string_view>

#include "backend/base/error.hpp"

namespace zovra::log {

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one whole line. Callers serialise calls with the output's mutex.
  virtual zovra::Result<void> write(std::string_view line) = 0;
};

// Writes text to a descriptor with one write(2) call. Only a short write
// (a nearly full pipe, a signal) makes it go on with the rest, so a line is
// never cut off; an interrupted call is retried.
zovra::Result<void> writeWhole(int fd, std::string_view text);

// A descriptor the sink does not own, such as standard output.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  zovra::Result<void> write(std::string_view line) override { return writeWhole(fd_, line); }

 private:
  int fd_;
};

}  // namespace zovra::log
