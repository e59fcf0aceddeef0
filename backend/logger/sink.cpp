/*
 * Writes a whole text to a descriptor, looping on partial writes and retrying calls interrupted by
 * a signal.
 */
#include "backend/logger/sink.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <unistd.h>

namespace zovra::log {

zovra::Result<void> writeWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return zovra::fail("write: " + std::error_code(errno, std::generic_category()).message());
    }
    // Only the unwritten tail remains for the next call.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace zovra::log
