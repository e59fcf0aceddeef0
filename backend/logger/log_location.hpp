#pragma once

// Where the log file lives and how its directory comes to exist.

#include <string>

#include <sys/types.h>

#include "backend/base/error.hpp"

namespace zovra::log {

// The user's configuration directory: home followed by
// "/Library/Application Support". An unset or empty home fails with
// "$HOME is not defined".
zovra::Result<std::string> userConfigDir(const char* home);

// <configDir>/zovra-installer/logs
std::string logDirectory(const std::string& configDir);
// <logDirectory>/installer.log
std::string logFilePath(const std::string& logDir);

// Creates path and every missing parent with the given mode (before the
// umask). An existing directory is accepted unchanged; anything else in the
// way fails with "mkdir <path>: <reason>".
zovra::Result<void> makeDirectoryTree(const std::string& path, mode_t mode);

}  // namespace zovra::log
