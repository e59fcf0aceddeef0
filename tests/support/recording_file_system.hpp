#pragma once

// The real file system, with a record of every scratch file created and
// every path removed, so tests can check that clean-up matched creation.

#include <mutex>
#include <string>
#include <vector>

#include "backend/services/file_system.hpp"

namespace zovra::testing {

class RecordingFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> Create(const std::string& path) override {
    record(created_, path);
    return real_.Create(path);
  }
  Result<void> MkdirAll(const std::string& path, mode_t mode) override { return real_.MkdirAll(path, mode); }
  Result<void> Remove(const std::string& path) override {
    record(removed_, path);
    return real_.Remove(path);
  }
  Result<FileInfo> Stat(const std::string& path) override { return real_.Stat(path); }

  std::vector<std::string> created() const {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }

 private:
  void record(std::vector<std::string>& list, const std::string& path) {
    std::lock_guard lock(mutex_);
    list.push_back(path);
  }

  osFS real_;
  mutable std::mutex mutex_;
  std::vector<std::string> created_;
  std::vector<std::string> removed_;
};

}  // namespace zovra::testing
