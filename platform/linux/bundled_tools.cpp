/*
 * Puts the libexec/zovra-installer directory that sits beside the running executable first on
 * PATH. The executable is found through /proc/self/exe, and nothing changes if that link cannot be
 * read or the directory is absent.
 */
#include "platform/linux/bundled_tools.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace zovra::platform {

namespace {

std::string defaultSearchPath() {
  // With a null buffer, confstr returns the size needed including the terminator; 0 means there is
  // no value.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  // Drops the terminating NUL that confstr wrote.
  path.resize(size - 1);
  return path;
}

}  // namespace

void preferBundledTools() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const auto tools = exe.parent_path() / "libexec" / "zovra-installer";
  if (!std::filesystem::is_directory(tools, ec)) return;

  std::string path = tools.string() + ":";
  if (const char* current = std::getenv("PATH"); current && *current) {
    path += current;
  } else {
    // Without PATH the system's default search path applied; keep it.
    path += defaultSearchPath();
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace zovra::platform
