#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "backend/logger/logger.hpp"
#include "backend/logger/sink.hpp"

namespace zovra::log {

LogFileHandle::~LogFileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFileHandle::isOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

zovra::Result<void> LogFileHandle::open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return zovra::fail("open " + path + ": log file already open");
  // Close-on-exec: the installer runs tools, and none of them should hold
  // the log open.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return zovra::fail("open " + path + ": " + std::error_code(errno, std::generic_category()).message());
  fd_ = fd;
  return {};
}

zovra::Result<void> LogFileHandle::close() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports an error.
  if (::close(fd) != 0) return zovra::fail("close: " + std::error_code(errno, std::generic_category()).message());
  return {};
}

zovra::Result<void> LogFileHandle::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return zovra::fail("write: file already closed");
  return writeWhole(fd_, line);
}

}  // namespace zovra::log
