/*
 * Recursively copies a file, symbolic link or directory tree without following links. copyTree
 * creates the destination's parent directories; copyEntry then uses lstat to choose copyDirectory,
 * copyLink or copyFile, and copyDirectory calls copyEntry for each child. Files and directories
 * get the source's permission bits, including setuid, setgid and sticky, only after their contents
 * are written, and links are recreated with the same target text. The first failure stops the copy
 * and returns an Error naming the path; anything copied before it stays in place.
 */
#include "platform/linux/standins/tree_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace zovra::standin {

namespace {

std::unexpected<Error> osFailure(const std::string& path, int err) {
  return std::unexpected(Error(path + ": " + std::strerror(err)));
}

// Closes the descriptor when it goes out of scope. It is only built around a descriptor that
// opened successfully.
struct ScopedFd {
  int fd;
  ~ScopedFd() { ::close(fd); }
};

// Clears the way for a non-directory at dest; an existing link is removed,
// never written through.
Result<void> clearNonDirectory(const std::string& dest) {
  struct stat st {};
  // A destination that does not exist needs no clearing.
  if (::lstat(dest.c_str(), &st) != 0) return {};
  // An existing directory is never replaced by a file or link.
  if (S_ISDIR(st.st_mode)) return osFailure(dest, EISDIR);
  if (::unlink(dest.c_str()) != 0) return osFailure(dest, errno);
  return {};
}

Result<void> copyFile(const std::string& src, const std::string& dest, mode_t mode) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return osFailure(src, errno);
  const ScopedFd inFd{in};
  if (auto cleared = clearNonDirectory(dest); !cleared) return cleared;
  // O_EXCL and O_NOFOLLOW on the cleared path make this create a new file rather than write into
  // or through an existing one. It stays 0600 until the final fchmod.
  const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return osFailure(dest, errno);
  const ScopedFd outFd{out};

  std::vector<char> buffer(128 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osFailure(src, errno);
    if (n == 0) break;
    // Loops on short writes until the whole read buffer is written.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return osFailure(dest, errno);
      done += w;
    }
  }
  // mode & 07777 keeps the permission and special bits and drops the file-type bits.
  if (::fchmod(out, mode & 07777) != 0) return osFailure(dest, errno);
  return {};
}

Result<void> copyLink(const std::string& src, const std::string& dest) {
  std::error_code ec;
  // The target is copied as text, so relative links stay relative.
  const auto target = std::filesystem::read_symlink(src, ec);
  if (ec) return std::unexpected(Error(src + ": " + ec.message()));
  if (auto cleared = clearNonDirectory(dest); !cleared) return cleared;
  if (::symlink(target.c_str(), dest.c_str()) != 0) return osFailure(dest, errno);
  return {};
}

Result<void> copyEntry(const std::string& src, const std::string& dest);

Result<void> copyDirectory(const std::string& src, const std::string& dest, mode_t mode) {
  struct stat st {};
  // An existing directory is merged into; an existing non-directory fails with ENOTDIR.
  if (::lstat(dest.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return osFailure(dest, ENOTDIR);
  } else if (::mkdir(dest.c_str(), 0700) != 0) {
    return osFailure(dest, errno);
  }
  // The directory stays writable while it fills; its own mode comes last.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(src.c_str()), ::closedir);
  if (!dir) return osFailure(src, errno);
  // Children are copied in readdir order, and the first child that fails stops the whole
  // directory.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto copied = copyEntry(src + "/" + name, dest + "/" + name); !copied) return copied;
  }
  // The mode is set after the children, so a read-only source directory can still be filled.
  if (::chmod(dest.c_str(), mode & 07777) != 0) return osFailure(dest, errno);
  return {};
}

Result<void> copyEntry(const std::string& src, const std::string& dest) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) return osFailure(src, errno);
  if (S_ISDIR(st.st_mode)) return copyDirectory(src, dest, st.st_mode);
  if (S_ISLNK(st.st_mode)) return copyLink(src, dest);
  if (S_ISREG(st.st_mode)) return copyFile(src, dest, st.st_mode);
  // Devices, FIFOs and sockets are refused.
  return std::unexpected(Error(src + ": unsupported file type"));
}

}  // namespace

Result<void> copyTree(const std::string& src, const std::string& dest) {
  struct stat st {};
  // The source is checked before any parent is made, so a missing source creates nothing.
  if (::lstat(src.c_str(), &st) != 0) return osFailure(src, errno);
  // For example, "a/b/c" has parent "a/b". A bare name has an empty parent and creates nothing.
  const auto parent = std::filesystem::path(dest).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(Error(parent.string() + ": " + ec.message()));
  }
  return copyEntry(src, dest);
}

}  // namespace zovra::standin
