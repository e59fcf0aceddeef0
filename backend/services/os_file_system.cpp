/*
 * Implements the File and osFS services on POSIX calls. osFS::Create opens a path and wraps the
 * descriptor in an OsFile, which owns it until Close or destruction. The other osFS methods act on
 * paths directly. Interrupted calls are retried, and error messages name the operation, the path
 * and errno's description.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "backend/services/file_system.hpp"
#include "backend/services/str_cat.hpp"

namespace zovra {

namespace {

Error osError(std::string_view op, const std::string& path, int err) {
  return Error(strCat(op, " ", path, ": ", std::strerror(err)));
}

class OsFile final : public File {
 public:
  OsFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~OsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // Loops because write(2) may take only part of the buffer; on success the count always equals
  // data.size().
  Result<std::size_t> Write(std::span<const std::byte> data) override {
    if (fd_ < 0) return std::unexpected(Error(strCat("write ", path_, ": file already closed")));
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(osError("write", path_, errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<void> Sync() override {
    if (fd_ < 0) return std::unexpected(Error(strCat("sync ", path_, ": file already closed")));
    if (::fsync(fd_) != 0) return std::unexpected(osError("sync", path_, errno));
    return {};
  }

  Result<void> Close() override {
    if (fd_ < 0) return std::unexpected(Error(strCat("close ", path_, ": file already closed")));
    int fd = fd_;
    // Marked closed before close(2) runs, so a second Close or the destructor never closes a
    // descriptor number the process may have reused since.
    fd_ = -1;
    // The descriptor is gone after close(2) whatever it reports; never retry.
    if (::close(fd) != 0) return std::unexpected(osError("close", path_, errno));
    return {};
  }

  const std::string& Name() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<File>> osFS::Create(const std::string& path) {
  int fd;
  do {
    // An existing file is truncated. The 0666 mode is reduced by the process umask, and
    // close-on-exec keeps spawned tools from inheriting the descriptor.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  return std::make_unique<OsFile>(fd, path);
}

Result<void> osFS::MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, ENOTDIR));
  }
  // Finds the parent by skipping trailing slashes. For "/a/b/", the last non-slash is 'b' at 3 and
  // the slash before it is at 2, so the parent is "/a". For "/a" the slash is at 0, so recursion
  // stops at the root, and a name without a slash has no parent to make.
  auto slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = MkdirAll(path.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it in the meantime.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", path, err));
  }
  return {};
}

Result<void> osFS::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int unlinkErr = errno;
  // Tries the path first as a file, then as an empty directory; a non-empty directory fails both.
  if (::rmdir(path.c_str()) == 0) return {};
  int rmdirErr = errno;
  // Report whichever failure describes the path's real kind.
  return std::unexpected(osError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr));
}

Result<FileInfo> osFS::Stat(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links, so the result describes the target.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(osError("stat", path, errno));
  return FileInfo{.size = static_cast<std::int64_t>(st.st_size), .isDirectory = S_ISDIR(st.st_mode), .mode = st.st_mode};
}

}  // namespace zovra
