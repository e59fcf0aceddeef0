#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "backend/base/error.hpp"

namespace zovra {

// An open file as FileSystem::Create returns it.
class File {
 public:
  virtual ~File() = default;
  // Returns the bytes taken; fewer than offered only with an error.
  virtual Result<std::size_t> Write(std::span<const std::byte> data) = 0;
  virtual Result<void> Sync() = 0;
  // Closing twice fails the second time; the destructor closes an open file.
  virtual Result<void> Close() = 0;
  virtual const std::string& Name() const = 0;
};

struct FileInfo {
  std::int64_t size = 0;
  bool isDirectory = false;
  mode_t mode = 0;
};

// File-system access of the service. Safe for concurrent use.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::unique_ptr<File>> Create(const std::string& path) = 0;
  virtual Result<void> MkdirAll(const std::string& path, mode_t mode) = 0;
  virtual Result<void> Remove(const std::string& path) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
};

// The real file system: open(2) with O_RDWR|O_CREAT|O_TRUNC and 0666, and the
// operating system's calls for the rest, errors passed on unchanged.
class osFS final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> Create(const std::string& path) override;
  Result<void> MkdirAll(const std::string& path, mode_t mode) override;
  Result<void> Remove(const std::string& path) override;
  Result<FileInfo> Stat(const std::string& path) override;
};

}  // namespace zovra
