#include "platform/linux/bundled_tools.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zovra::platform {

void preferBundledTools() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const auto tools = exe.parent_path() / "libexec" / "zovra-installer";
  if (!std::filesystem::is_directory(tools, ec)) return;

  std::string path = tools.string();
  if (const char* current = std::getenv("PATH"); current && *current) {
    path += ':';
    path += current;
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace zovra::platform
