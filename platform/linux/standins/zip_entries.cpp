/*
 * Reads a zip archive's entry names and symlink flags from its central directory, and checks that
 * unpacking those entries would stay below a target directory. readZipEntries maps the file
 * through MappedFile, finds the directory with locateCentralDirectory (following the zip64 records
 * when the classic fields are saturated), then walks the fixed 46-byte headers one after another.
 * checkEntriesStayInside normalises every name with elements and joined. It first gathers the
 * archive's own links, then tests each entry's path prefixes against them and against links
 * already on disk.
 */
#include "platform/linux/standins/zip_entries.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

namespace zovra::standin {

namespace {

constexpr std::uint32_t kEndOfCentralDir = 0x06054b50;
constexpr std::uint32_t kZip64EndLocator = 0x07064b50;
constexpr std::uint32_t kZip64EndOfCentralDir = 0x06064b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::size_t kEndOfCentralDirSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxCommentSize = 0xffff;
constexpr unsigned kHostUnix = 3;

// Reads width bytes as a little-endian unsigned number by walking from the highest byte down and
// shifting each one in; bytes 0x34 0x12 with width 2 give 0x1234. The caller must keep at + width
// within data.
std::uint64_t little(std::string_view data, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

Error notAZip(const std::string& archive) { return Error(archive + ": not a zip archive (no central directory)"); }

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// Scans backwards for the end-of-central-directory signature, starting at the last offset where a
// whole 22-byte record fits and stopping once the largest possible trailing comment is passed. In
// a 100-byte file the scan runs from offset 78 down to 0, and the first match from the end wins.
Result<CentralDirectory> locateCentralDirectory(std::string_view data, const std::string& archive) {
  if (data.size() < kEndOfCentralDirSize) return std::unexpected(notAZip(archive));
  const std::size_t lowest = data.size() > kEndOfCentralDirSize + kMaxCommentSize
                                 ? data.size() - kEndOfCentralDirSize - kMaxCommentSize
                                 : 0;
  for (std::size_t at = data.size() - kEndOfCentralDirSize + 1; at-- > lowest;) {
    if (little(data, at, 4) != kEndOfCentralDir) continue;
    // Record fields: the entry total at +10 (2 bytes), the directory size at +12 and the directory
    // offset at +16 (4 bytes each).
    CentralDirectory dir{little(data, at + 16, 4), little(data, at + 12, 4), little(data, at + 10, 2)};
    // An all-ones field means the real value lives in the zip64 record, reached through a locator
    // that must sit exactly 20 bytes before this record.
    const bool zip64 = dir.offset == 0xffffffff || dir.size == 0xffffffff || dir.count == 0xffff;
    if (zip64) {
      if (at < 20 || little(data, at - 20, 4) != kZip64EndLocator) return std::unexpected(notAZip(archive));
      const std::uint64_t record = little(data, at - 20 + 8, 8);
      if (record + 56 > data.size() || little(data, record, 4) != kZip64EndOfCentralDir) {
        return std::unexpected(notAZip(archive));
      }
      // The zip64 record holds the same three values as 8-byte fields at +32, +40 and +48, which
      // is why it needs 56 bytes.
      dir = {little(data, record + 48, 8), little(data, record + 40, 8), little(data, record + 32, 8)};
    }
    // The directory must lie wholly within the file, so the header walk in readZipEntries can rely
    // on its end bound.
    if (dir.offset + dir.size > data.size()) return std::unexpected(notAZip(archive));
    return dir;
  }
  return std::unexpected(notAZip(archive));
}

// Splits on '/' and drops empty and "." elements, so "a//./b/" yields {"a", "b"}; ".." is kept for
// the caller to refuse. The views point into the storage behind name.
std::vector<std::string_view> elements(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Joins the first count parts with '/': joined({"a","b","c"}, 2) is "a/b", and a count of 0 gives
// "".
std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// lstat examines the link itself rather than its target; a missing path counts as no link.
bool isExistingSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

namespace {

// The archive mapped read-only: only the pages of the central directory are
// ever read, however large the archive.
class MappedFile {
 public:
  // opened_ records only that open succeeded. A non-regular, empty or unmappable file leaves
  // view() empty, which locateCentralDirectory then rejects as not a zip. Closing fd after mmap
  // leaves the mapping in place.
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* mapped = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        data_ = static_cast<const char*>(mapped);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    opened_ = true;
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool opened() const { return opened_; }
  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  bool opened_ = false;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

Result<std::vector<ZipEntry>> readZipEntries(const std::string& archive) {
  const MappedFile file(archive);
  if (!file.opened()) return std::unexpected(Error(archive + ": No such file or directory"));
  const std::string_view data = file.view();

  auto dir = locateCentralDirectory(data, archive);
  if (!dir) return std::unexpected(dir.error());

  std::vector<ZipEntry> entries;
  std::size_t at = dir->offset;
  const std::size_t end = dir->offset + dir->size;
  // Each header and its name must lie inside [offset, offset + size); otherwise the directory is
  // reported as damaged instead of being read past its end.
  for (std::uint64_t i = 0; i < dir->count; ++i) {
    if (at + kCentralHeaderSize > end || little(data, at, 4) != kCentralHeader) {
      return std::unexpected(Error(archive + ": damaged central directory"));
    }
    // The high byte of "version made by" gives the host system. Only with the Unix host do the
    // upper 16 bits of the external attributes hold a mode, and that mode is how a link is
    // recognised.
    const unsigned host = static_cast<unsigned>(little(data, at + 4, 2) >> 8);
    const std::size_t nameLength = little(data, at + 28, 2);
    const std::size_t extraLength = little(data, at + 30, 2);
    const std::size_t commentLength = little(data, at + 32, 2);
    const auto mode = static_cast<mode_t>(little(data, at + 38, 4) >> 16);
    if (at + kCentralHeaderSize + nameLength > end) {
      return std::unexpected(Error(archive + ": damaged central directory"));
    }
    ZipEntry entry{std::string(data.substr(at + kCentralHeaderSize, nameLength)), host == kHostUnix && S_ISLNK(mode)};
    // Extractors take a backslash for a separator, so the check must too.
    std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
    entries.push_back(std::move(entry));
    // Steps over the fixed header and the three variable-length fields to reach the next header.
    at += kCentralHeaderSize + nameLength + extraLength + commentLength;
  }
  return entries;
}

Result<void> checkEntriesStayInside(const std::vector<ZipEntry>& entries, const std::string& targetDir) {
  std::set<std::string> links;
  for (const auto& entry : entries) {
    // Link names are stored normalised, so "l" and "./l" hit the same key in the checks below.
    if (entry.isSymlink) links.insert(joined(elements(entry.name), elements(entry.name).size()));
  }

  std::set<std::string> seen;
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    // A second character of ':' marks a drive-letter path such as "C:x". An empty name is refused
    // together with the absolute ones.
    const bool driveLetter = name.size() >= 2 && name[1] == ':';
    if (name.empty() || name.front() == '/' || driveLetter) {
      return std::unexpected(Error("refusing archive entry with an absolute path: " + name));
    }
    const auto parts = elements(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
      return std::unexpected(Error("refusing archive entry that leaves the target directory: " + name));
    }
    const std::string full = joined(parts, parts.size());
    // The first occurrence of a name is always recorded. A later entry with the same normalised
    // name is refused when any entry of that name is a link, whatever their order.
    if (!seen.insert(full).second && links.contains(full)) {
      return std::unexpected(Error("refusing archive entry that replaces a symbolic link: " + name));
    }
    // Every proper prefix is checked against the archive's links, so "l/x" is refused when "l" is
    // a link entry even if "l/x" comes first. Every prefix, including the full name, is also
    // checked against links already under targetDir.
    for (std::size_t depth = 1; depth <= parts.size(); ++depth) {
      const std::string prefix = joined(parts, depth);
      if (depth < parts.size() && links.contains(prefix)) {
        return std::unexpected(Error("refusing archive entry below the symbolic link " + prefix + ": " + name));
      }
      if (isExistingSymlink(targetDir + "/" + prefix)) {
        return std::unexpected(Error("refusing archive entry through the existing symbolic link " + targetDir + "/" +
                                     prefix + ": " + name));
      }
    }
  }
  return {};
}

}  // namespace zovra::standin
