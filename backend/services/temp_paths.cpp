#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "backend/base/paths.hpp"
#include "backend/services/download.hpp"

namespace zovra {

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

std::string tempPath(std::string_view name) { return cleanPath(tempDir() + "/" + std::string(name)); }

std::int64_t uniqueNanos() {
  // A coarse clock may give two callers the same reading; handing out each
  // value at most once keeps scratch paths apart.
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t prev = last.load(std::memory_order_relaxed);
  std::int64_t next;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return next;
}

std::string tempFileName() { return tempPath("zovra-installer-" + std::to_string(uniqueNanos())); }

}  // namespace zovra
