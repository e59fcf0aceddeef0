/*
 * Creates per-test scratch directories under /tmp, overrides one environment variable for a scope,
 * and offers whole-file read, write and directory-listing helpers that throw std::runtime_error on
 * failure.
 */
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zovra::testing {

ScopedTempDir::ScopedTempDir(std::string_view prefix) {
  // mkdtemp replaces the trailing XXXXXX in place and needs a writable, NUL-terminated buffer:
  // prefix "zovra-test" gives something like "/tmp/zovra-test-k3Pq9Z".
  std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buffer.data();
}

// Errors land in ec because a destructor must not throw. Owner permissions are added back first so
// remove_all can enter and empty every directory; nofollow keeps symlink targets unchanged.
ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Tests may leave read-only or search-less directories behind.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Reads the whole file in binary mode, so bytes pass through unchanged.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed open also sets the stream's fail state, so this single check covers both opening and
  // writing.
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  // Sorted so tests can compare listings regardless of directory order; a missing directory throws
  // std::filesystem_error.
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

}  // namespace zovra::testing
