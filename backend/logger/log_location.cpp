/*
 * Finds where the installer log lives under the user's home and creates its directory chain.
 * logDirectory's result is what makeDirectoryTree receives and what logFilePath extends; the
 * private helpers turn errno values into messages and test for a directory.
 */
#include "backend/logger/log_location.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "backend/base/paths.hpp"

namespace zovra::log {

namespace {

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

bool isDirectory(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

zovra::Result<std::string> userConfigDir(const char* home) {
  if (home == nullptr || *home == '\0') return zovra::fail("$HOME is not defined");
  return std::string(home) + "/Library/Application Support";
}

std::string logDirectory(const std::string& configDir) { return joinPath({configDir, "zovra-installer", "logs"}); }

std::string logFilePath(const std::string& logDir) { return joinPath({logDir, "installer.log"}); }

zovra::Result<void> makeDirectoryTree(const std::string& path, mode_t mode) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return zovra::fail("mkdir " + path + ": " + reason(ENOTDIR));
  }

  // Parents come first: "/a/b/c" recurses to "/a/b" and then "/a"; a slash at index 0, or no slash
  // at all, stops the recursion, so mkdir never sees "/" or "".
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirectoryTree(path.substr(0, slash), mode); !parent) return parent;
  }

  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved before isDirectory, whose stat call may overwrite errno.
    const int error = errno;
    // Someone else may have created it in the meantime.
    if (isDirectory(path)) return {};
    return zovra::fail("mkdir " + path + ": " + reason(error));
  }
  return {};
}

}  // namespace zovra::log
