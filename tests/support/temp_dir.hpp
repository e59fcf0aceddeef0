#pragma once

// Scratch directories and environment variables that tests set for their own
// duration and put back afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zovra::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(std::string_view prefix = "zovra-test");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) one environment variable and restores the
// earlier state at the end. Not for use while other threads read the
// environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view contents);
// Names of the directory's entries, sorted; "." and ".." left out.
std::vector<std::string> listDir(const std::string& path);

}  // namespace zovra::testing
