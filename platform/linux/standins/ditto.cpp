// Stand-in for the copy tool, for the two command lines the installer uses:
//   ditto SRC DST        copy a file or tree, creating DST's parents
//   ditto -xk ZIP DIR    expand a zip archive into DIR
// Modes and symbolic links are kept. An archive with any entry that would
// land outside DIR is refused before anything is written.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/standins/tool_support.hpp"
#include "platform/linux/standins/tree_copy.hpp"
#include "platform/linux/standins/zip_entries.hpp"

namespace fs = std::filesystem;
using zovra::standin::failWith;

namespace {

constexpr std::string_view kTool = "ditto";

int usage() {
  std::fputs("Usage: ditto SRC DST\n       ditto -x -k ARCHIVE DIR\n", stderr);
  return 1;
}

int expandZip(const std::string& archive, const std::string& target) {
  std::error_code ec;
  if (!fs::exists(archive, ec)) return failWith(kTool, archive + ": No such file or directory");
  auto entries = zovra::standin::readZipEntries(archive);
  if (!entries) return failWith(kTool, "Couldn't read PKZip signature: " + entries.error().what());

  const std::string dir = zovra::standin::withoutTrailingSlash(target);
  fs::create_directories(dir, ec);
  if (ec) return failWith(kTool, dir + ": " + ec.message());
  if (auto inside = zovra::standin::checkEntriesStayInside(*entries, dir); !inside) {
    return failWith(kTool, inside.error().what());
  }

  const auto expanded = zovra::standin::runHelper("7zz", {"x", "-y", "-bd", "-tzip", "-o" + dir, archive});
  if (!expanded.status) {
    std::fputs(expanded.output.c_str(), stderr);
    return failWith(kTool, archive + ": expansion failed: " + expanded.status.error().what());
  }
  return 0;
}

int copy(const std::string& src, const std::string& dst) {
  std::error_code ec;
  const auto srcStatus = fs::symlink_status(src, ec);
  if (ec || !fs::exists(srcStatus)) return failWith(kTool, src + ": No such file or directory");
  std::string dest = zovra::standin::withoutTrailingSlash(dst);
  // A single file or link given an existing directory goes inside it.
  if (!fs::is_directory(srcStatus) && fs::is_directory(dest, ec)) {
    dest += "/" + fs::path(zovra::standin::withoutTrailingSlash(src)).filename().string();
  }
  if (auto copied = zovra::standin::copyTree(src, dest); !copied) return failWith(kTool, copied.error().what());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool extract = false, pkzip = false;
  while (!args.empty() && args.front().size() > 1 && args.front().front() == '-') {
    for (char flag : args.front().substr(1)) {
      if (flag == 'x') {
        extract = true;
      } else if (flag == 'k') {
        pkzip = true;
      } else {
        return usage();
      }
    }
    args.erase(args.begin());
  }
  if (args.size() != 2 || extract != pkzip) return usage();
  return extract ? expandZip(args[0], args[1]) : copy(args[0], args[1]);
}
