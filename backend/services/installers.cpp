// The two installers: a disk image attached, copied out of and detached, and
// a zip archive expanded into a scratch directory and copied out of.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/base/paths.hpp"
#include "backend/logger/logger.hpp"
#include "backend/services/download.hpp"

namespace zovra {

namespace {

// One mount point for the whole process, so one disk-image installation at a
// time, detach included.
std::mutex mountMutex;

// One fixed mount point under the temporary directory; mountMutex keeps two installations from
// sharing it.
constexpr std::string_view kMountPointName = "halvorine_mount";
constexpr std::string_view kUnzipPrefix = "zovra-installer-unzip-";
constexpr std::string_view kZipBundle = "pimbrasco.app";
constexpr mode_t kDirMode = 0755;

// The tool command lines, in one place.
namespace tool {
// Bare names, so realCommandRunner looks them up on PATH.
const std::string hdiutil = "hdiutil";
const std::string ditto = "ditto";
std::vector<std::string> detach(const std::string& mountPoint) { return {"detach", mountPoint, "-force"}; }
std::vector<std::string> attach(std::string_view image, const std::string& mountPoint) {
  return {"attach", std::string(image), "-mountpoint", mountPoint, "-nobrowse", "-quiet"};
}
std::vector<std::string> copy(const std::string& src, const std::string& dest) { return {src, dest}; }
std::vector<std::string> expandZip(std::string_view archive, const std::string& dir) {
  // ditto -x extracts and -k reads the archive as zip, into dir.
  return {"-xk", std::string(archive), dir};
}
}  // namespace tool

// Everything after the last slash; a path ending in a slash gives an empty name.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// err is passed in so the errno of the failing call is reported before later calls can change it.
Error osError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Like `mkdir -p` with the given mode; an existing directory is success.
Result<void> makeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  // An existing directory ends the recursion with success; an existing non-directory fails with
  // ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, ENOTDIR));
  }
  // Makes the parent first: "/tmp/a/b" creates "/tmp/a", then "/tmp/a/b". slash > 0 stops at a
  // leading "/", so the root is never created.
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirs(path.substr(0, slash), mode); !parent) return parent;
  }
  // EEXIST is accepted because the directory may appear between the stat and the mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(osError("mkdir", path, errno));
  return {};
}

Result<void> removeTree(const std::string& path) {
  std::error_code ec;
  // remove_all on a missing path reports no error, so removing an absent tree succeeds.
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(Error("remove " + path + ": " + ec.message()));
  return {};
}

Result<void> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(osError("stat", path, errno));
  return {};
}

// A scratch directory removed, with everything below it, on every way out of
// the scope that holds it.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string path) : path_(std::move(path)) {}
  // Errors are ignored here; a failed removal leaves the directory behind without notice.
  ~ScratchDirectory() { (void)removeTree(path_); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Result<void> DownloadService::mountAndCopyDMG(std::string_view image, std::string_view bundle,
                                              std::string_view destDir) {
  // Held across attach, copy and detach, and released on every early return.
  std::lock_guard lock(mountMutex);
  const std::string mountPoint = tempPath(kMountPointName);

  // A leftover mount point is detached and deleted first, errors ignored, so a fresh attach can
  // use it.
  if (exists(mountPoint)) {
    log::Info("Cleaning up existing mount point", "path", mountPoint);
    // Fails harmlessly when nothing is attached there.
    (void)cmd_->Run(tool::hdiutil, tool::detach(mountPoint));
    (void)removeTree(mountPoint);
  }
  if (auto made = makeDirs(mountPoint, kDirMode); !made) return fail("failed to create mount point", made.error());

  log::Info("Mounting DMG", "path", mountPoint);
  auto attached = cmd_->RunOutput(tool::hdiutil, tool::attach(image, mountPoint));
  if (!attached.status) {
    log::Info("Mount command failed", "output", attached.output);
    return std::unexpected(wrapWithOutput("failed to mount DMG", attached.status.error(), attached.output));
  }

  const std::string source = joinPath({mountPoint, bundle});
  const std::string destination = joinPath({destDir, bundle});
  if (exists(destination)) {
    log::Info("Removing existing app", "path", destination);
    // A failed removal stops the installation before anything is copied.
    if (auto removed = removeTree(destination); !removed) return fail("failed to remove existing app", removed.error());
  }

  log::Info("Copying application", "src", source, "dest", destDir);
  auto copied = cmd_->RunOutput(tool::ditto, tool::copy(source, destination));
  if (!copied.status) {
    log::Info("Copy command failed", "output", copied.output);
    return std::unexpected(wrapWithOutput("failed to copy app", copied.status.error(), copied.output));
  }

  // Reached only after a successful copy; when attach succeeds but a later step fails, the image
  // stays attached until the next call cleans up the leftover mount point.
  log::Info("Unmounting DMG", "path", mountPoint);
  auto detached = cmd_->RunOutput(tool::hdiutil, tool::detach(mountPoint));
  if (!detached.status) {
    log::Info("Unmount command failed", "output", detached.output);
    return std::unexpected(wrapWithOutput("failed to unmount DMG", detached.status.error(), detached.output));
  }
  return {};
}

Result<void> unzipFile(std::string_view archive, std::string_view destDir, CommandRunner& runner) {
  log::Info("Starting unzip operation", "src", archive, "dest", destDir);

  // uniqueNanos makes the name distinct within the process, so concurrent unzips never share a
  // scratch directory.
  const std::string scratchPath = tempPath(std::string(kUnzipPrefix) + std::to_string(uniqueNanos()));
  if (auto made = makeDirs(scratchPath, kDirMode); !made) return fail("failed to create temp directory", made.error());
  // Created only after mkdir succeeded, so from here every return removes the scratch tree and the
  // extracted files.
  const ScratchDirectory scratchDir(scratchPath);
  const std::string& scratch = scratchDir.path();

  // The archive is checked before running ditto, so a missing file is reported with errno's text.
  if (auto source = statPath(std::string(archive)); !source) return fail("source file error", source.error());

  auto expanded = runner.RunOutput(tool::ditto, tool::expandZip(archive, scratch));
  if (!expanded.status) {
    return std::unexpected(wrapWithOutput("unzip failed", expanded.status.error(), expanded.output));
  }
  log::Info("Unzip completed to temp directory", "temp_dir", scratch);

  // pimbrasco.app must sit at the archive's top level.
  const std::string bundle = joinPath({scratch, kZipBundle});
  if (auto found = statPath(bundle); !found) return fail("pimbrasco app not found in unzipped contents", found.error());

  // baseName(bundle) is always kZipBundle here, so the copy lands at destDir/pimbrasco.app.
  auto copied = runner.RunOutput(tool::ditto, tool::copy(bundle, joinPath({destDir, baseName(bundle)})));
  if (!copied.status) return std::unexpected(wrapWithOutput("copy failed", copied.status.error(), copied.output));

  log::Info("Copy completed to final destination");
  return {};
}

}  // namespace zovra
