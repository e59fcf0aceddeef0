#pragma once

// The entry list of a zip archive, read from its central directory, and the
// check that expanding it cannot write outside the target directory.

#include <string>
#include <vector>

#include "backend/base/error.hpp"

namespace zovra::standin {

struct ZipEntry {
  std::string name;
  bool isSymlink = false;
};

Result<std::vector<ZipEntry>> readZipEntries(const std::string& archive);

// Refuses absolute names, ".." elements, and entries that would be written
// through a symbolic link: one the archive itself brings, or one that already
// exists below targetDir.
Result<void> checkEntriesStayInside(const std::vector<ZipEntry>& entries, const std::string& targetDir);

}  // namespace zovra::standin
