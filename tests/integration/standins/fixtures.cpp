/*
 * Builds the on-disk inputs the tests hand to the tools: app bundles with fixed modes and a
 * relative link, ISO images made by xorriso, zips made by zip, and zips written byte by byte with
 * a local CRC-32. useStandins prepends ZOVRA_TEST_LIBEXEC_DIR to PATH, so every later tool lookup,
 * runOrFail's included, searches that directory first. It therefore has to run before any tool is
 * started. expectBundle checks exactly the contents, modes and link that makeBundle creates.
 */
#include "tests/integration/standins/fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backend/services/command_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra::testing {

namespace fs = std::filesystem;

void useStandins() {
  const char* path = std::getenv("PATH");
  // If PATH is unset, the fallback /usr/bin:/bin keeps ordinary tools reachable behind the
  // prepended directory; setenv's last argument 1 overwrites any existing value.
  const std::string value = std::string(ZOVRA_TEST_LIBEXEC_DIR) + ":" + (path ? path : "/usr/bin:/bin");
  ::setenv("PATH", value.c_str(), 1);
}

void makeBundle(const std::string& bundle, const std::string& executable, const std::string& script) {
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::create_directories(bundle + "/Contents/Resources");
  writeFile(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "  <key>CFBundleName</key>\n  <string>App</string>\n"
            "  <key>CFBundleExecutable</key>\n  <string>" +
                executable + "</string>\n</dict>\n</plist>\n");
  const std::string exe = bundle + "/Contents/MacOS/" + executable;
  writeFile(exe, script);
  ::chmod(exe.c_str(), 0755);
  const std::string readme = bundle + "/Contents/Resources/readme.txt";
  writeFile(readme, "read me\n");
  ::chmod(readme.c_str(), 0640);
  // The target is relative and resolves from Contents, so the link stays valid wherever the bundle
  // is copied.
  fs::create_symlink("MacOS/" + executable, bundle + "/Contents/Current");
}

void expectBundle(const std::string& bundle, const std::string& executable) {
  SCOPED_TRACE(bundle);
  // modeOf masks to the permission bits, so comparing with 0755 ignores the file-type bits.
  EXPECT_EQ(modeOf(bundle + "/Contents/MacOS/" + executable), 0755u);
  EXPECT_EQ(modeOf(bundle + "/Contents/Resources/readme.txt"), 0640u);
  EXPECT_EQ(readFile(bundle + "/Contents/Resources/readme.txt"), "read me\n");
  // ASSERT leaves the function before read_symlink, which throws when the path is not a link.
  ASSERT_TRUE(fs::is_symlink(bundle + "/Contents/Current"));
  EXPECT_EQ(fs::read_symlink(bundle + "/Contents/Current"), "MacOS/" + executable);
  EXPECT_NE(readFile(bundle + "/Contents/Info.plist").find(executable), std::string::npos);
}

void runOrFail(const std::string& program, const std::vector<std::string>& args) {
  realCommandRunner runner;
  const auto result = runner.RunOutput(program, args);
  // A failing ASSERT here returns only from runOrFail; callers keep running unless they check for
  // a fatal failure.
  ASSERT_TRUE(result.status) << program << ": " << result.status.error().what() << "\n" << result.output;
}

void makeIsoImage(const std::string& sourceDir, const std::string& image) {
  // -quiet keeps xorriso's progress chatter out of the output that runOrFail prints on failure.
  runOrFail("xorriso", {"-as", "mkisofs", "-quiet", "-R", "-o", image, sourceDir});
}

// The paths are passed as $1 and $2 instead of being spliced into the script, so the shell never
// parses them. The archive path is made absolute because the cd changes the working directory.
void makeZip(const std::string& sourceDir, const std::string& archive) {
  // zip works relative to the current directory; -y keeps links as links.
  runOrFail("sh", {"-c", "cd \"$1\" && zip -qry \"$2\" .", "sh", sourceDir, fs::absolute(archive).string()});
}

namespace {

// A table-driven reflected CRC-32 as zip stores it. The table is built once on first call, and the
// register starts and ends inverted, so the empty string gives 0xffffffff ^ 0xffffffff = 0.
std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char byte : data) c = table[(c ^ byte) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Appends the low width bytes of value, least significant first, as zip's little-endian fields
// require. For example, put(s, 0x0314, 2) appends 0x14 then 0x03. Any higher bytes are dropped.
void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

// Each entry is stored uncompressed, so both size fields hold data.size(). offset records where
// the entry's local header starts so its central record can point back to it. Names are written
// exactly as given, unchecked, which lets tests build archives zip itself would not produce.
void writeRawZip(const std::string& archive, const std::vector<RawZipEntry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    const std::uint32_t crc = crc32(e.data);
    const std::size_t offset = body.size();
    put(body, 0x04034b50, 4);
    put(body, 10, 2);  // version needed
    put(body, 0, 2);   // flags
    put(body, 0, 2);   // stored
    put(body, 0, 4);   // time, date
    put(body, crc, 4);
    put(body, e.data.size(), 4);
    put(body, e.data.size(), 4);
    put(body, e.name.size(), 2);
    put(body, 0, 2);
    body += e.name + e.data;

    put(central, 0x02014b50, 4);
    put(central, 0x0314, 2);  // made by: Unix
    put(central, 10, 2);
    put(central, 0, 2);
    put(central, 0, 2);
    put(central, 0, 4);
    put(central, crc, 4);
    put(central, e.data.size(), 4);
    put(central, e.data.size(), 4);
    put(central, e.name.size(), 2);
    put(central, 0, 2);  // extra
    put(central, 0, 2);  // comment
    put(central, 0, 2);  // disk
    put(central, 0, 2);  // internal attributes
    // The Unix mode fills the top 16 bits of the external attributes, so 0120777 marks a symbolic
    // link whose data is its target. This reading depends on made-by being set to Unix.
    put(central, static_cast<std::uint64_t>(e.mode) << 16, 4);
    put(central, offset, 4);
    central += e.name;
  }
  // The end record follows the central directory. It holds the entry count twice, the directory's
  // size, and its offset, which equals body.size() because the directory starts right after the
  // bodies.
  std::string out = body + central;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, central.size(), 4);
  put(out, body.size(), 4);
  put(out, 0, 2);
  writeFile(archive, out);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  // A missing path yields 0, which matches no expected mode. lstat describes a link itself rather
  // than its target.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace zovra::testing
