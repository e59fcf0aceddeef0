#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/services/download.hpp"

namespace zovra {

namespace {

// Lexical clean-up: one separator between elements, no "." elements, ".."
// resolved against the element before it, no trailing separator. An empty
// result is ".".
std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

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
