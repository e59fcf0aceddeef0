// Stand-in for the disk-image tool, for the two command lines the installer
// uses:
//   hdiutil attach IMAGE -mountpoint DIR [-nobrowse] [-quiet]
//   hdiutil detach DIR [-force]
// "Attaching" extracts the image's contents into DIR (7zz reads UDIF, HFS+
// and ISO 9660 with Rock Ridge, keeping modes and links) and records DIR as
// attached in a marker beside it; "detaching" empties DIR and drops the
// marker.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/standins/tool_support.hpp"

namespace fs = std::filesystem;
using zovra::standin::failWith;

namespace {

constexpr std::string_view kTool = "hdiutil";

// Kept outside DIR so that nothing the image brings can collide with it.
fs::path markerFor(const fs::path& dir) {
  // For example, /tmp/mnt gives /tmp/.mnt.hdiutil-attached. The marker's mere presence is what
  // marks DIR as attached.
  return dir.parent_path() / ("." + dir.filename().string() + ".hdiutil-attached");
}

fs::path stagingFor(const fs::path& dir) {
  // The pid suffix keeps separate attach runs for the same DIR from sharing a staging directory.
  return dir.parent_path() / ("." + dir.filename().string() + ".hdiutil-staging-" + std::to_string(::getpid()));
}

// Removes every entry but keeps the directory itself. It stops at the first entry it cannot
// remove, and reports false if the listing failed.
bool emptyDirectory(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    fs::remove_all(entry.path(), ec);
    if (ec) return false;
  }
  return !ec;
}

int usage() {
  std::fputs("Usage: hdiutil attach IMAGE -mountpoint DIR [-nobrowse] [-quiet]\n"
             "       hdiutil detach DIR [-force]\n",
             stderr);
  return 1;
}

int attach(const std::vector<std::string>& args) {
  std::string image, mountPoint;
  bool quiet = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // -mountpoint with no value after it falls through to the usage error.
    if (arg == "-mountpoint" && i + 1 < args.size()) {
      mountPoint = args[++i];
    } else if (arg == "-nobrowse" || arg == "-readonly" || arg == "-noverify") {
    } else if (arg == "-quiet") {
      quiet = true;
    } else if (!arg.empty() && arg.front() != '-' && image.empty()) {
      image = arg;
    } else {
      return usage();
    }
  }
  if (image.empty() || mountPoint.empty()) return usage();

  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) return failWith(kTool, "attach failed - No such file or directory");
  // Made absolute and normalized, so "mnt", "./mnt/" and the full path all map to the same marker.
  const fs::path dir = fs::absolute(zovra::standin::withoutTrailingSlash(mountPoint)).lexically_normal();
  if (fs::exists(markerFor(dir), ec)) return failWith(kTool, "attach failed - Resource busy");
  fs::create_directories(dir, ec);
  if (ec) return failWith(kTool, "attach failed - " + ec.message());

  const fs::path staging = stagingFor(dir);
  // Clears a staging directory left by an earlier run that had the same pid.
  fs::remove_all(staging, ec);
  // Extracts into staging first, so a failed extraction leaves DIR as it was.
  const auto extracted = zovra::standin::runHelper("7zz", {"x", "-y", "-bd", "-o" + staging.string(), image});
  if (!extracted.status) {
    fs::remove_all(staging, ec);
    std::fputs(extracted.output.c_str(), stderr);
    std::fprintf(stderr, "7zz: %s\n", extracted.status.error().what().c_str());
    return failWith(kTool, "attach failed - image not recognized");
  }
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    // Entries move one by one from a sibling of DIR. On the first failure the loop stops, staging
    // is removed, and what was already moved is emptied out of DIR.
    fs::rename(entry.path(), dir / entry.path().filename(), ec);
    if (ec) break;
  }
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  if (ec) {
    emptyDirectory(dir);
    return failWith(kTool, "attach failed - " + ec.message());
  }

  // The marker is written last and holds the image path, so DIR counts as attached only once its
  // contents are in place.
  std::ofstream marker(markerFor(dir));
  marker << image << '\n';
  if (!marker.flush()) {
    emptyDirectory(dir);
    return failWith(kTool, "attach failed - cannot record the mount");
  }
  if (!quiet) std::printf("/dev/disk-image\t\t%s\n", dir.c_str());
  return 0;
}

int detach(const std::vector<std::string>& args) {
  std::string mountPoint;
  for (const auto& arg : args) {
    // -force and -quiet are accepted but change nothing; the ejected line is printed either way.
    if (arg == "-force" || arg == "-quiet") continue;
    if (!mountPoint.empty() || arg.empty() || arg.front() == '-') return usage();
    mountPoint = arg;
  }
  if (mountPoint.empty()) return usage();

  const fs::path dir = fs::absolute(zovra::standin::withoutTrailingSlash(mountPoint)).lexically_normal();
  const fs::path marker = markerFor(dir);
  std::error_code ec;
  // Only a directory carrying a marker can be detached.
  if (!fs::exists(marker, ec)) return failWith(kTool, "detach failed - No such file or directory");
  // DIR itself is kept. If it no longer exists, the marker is still dropped.
  if (fs::is_directory(dir, ec) && !emptyDirectory(dir)) {
    return failWith(kTool, "detach failed - Resource busy");
  }
  fs::remove(marker, ec);
  std::printf("\"%s\" ejected.\n", dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "attach") return attach(args);
  if (verb == "detach") return detach(args);
  return usage();
}
