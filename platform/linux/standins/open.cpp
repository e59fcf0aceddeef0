// Stand-in for the launcher, for the one command line the installer uses:
//   open PATH
// PATH must be an app bundle; its Contents/MacOS/<CFBundleExecutable> is
// started detached (own session, reparented away from us), and we return as
// soon as it has been started.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "platform/linux/standins/tool_support.hpp"

namespace fs = std::filesystem;
using zovra::standin::failWith;

namespace {

constexpr std::string_view kTool = "open";

// Replaces only the five predefined entities; numeric references pass through unchanged. The scan
// goes once from left to right, so "&amp;lt;" becomes "&lt;", not "<".
std::string decodeXmlText(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, ch] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += ch;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The <string> that follows <key>CFBundleExecutable</key> in an XML property
// list.
std::optional<std::string> bundleExecutable(const fs::path& plist) {
  std::ifstream in(plist);
  if (!in) return std::nullopt;
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "<key>CFBundleExecutable</key>";
  // Uses the first occurrence of the key, and only whitespace may separate it from <string>. An
  // empty <string></string> yields "", which main rejects.
  const auto keyAt = xml.find(key);
  if (keyAt == std::string::npos) return std::nullopt;
  const auto open = xml.find_first_not_of(" \t\r\n", keyAt + key.size());
  if (open == std::string::npos || xml.compare(open, 8, "<string>") != 0) return std::nullopt;
  const auto close = xml.find("</string>", open + 8);
  if (close == std::string::npos) return std::nullopt;
  return decodeXmlText(std::string_view(xml).substr(open + 8, close - open - 8));
}

// Runs in the grandchild. It sends stdio to /dev/null, moves to /, and execs with the program path
// as the only argument. If exec fails, it writes errno into the pipe and leaves with _exit(127).
[[noreturn]] void execDetached(const std::string& program, int errorPipe) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // The /dev/null descriptor is closed only if it is not itself one of the three standard
    // descriptors it was duplicated onto.
    if (null > STDERR_FILENO) ::close(null);
  }
  // A failed chdir is ignored; the program starts in the inherited directory.
  if (::chdir("/") != 0) {
  }
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  const int err = errno;
  if (::write(errorPipe, &err, sizeof err) < 0) {
  }
  ::_exit(127);
}

// Double fork: the middle child starts a new session and exits at once, so
// the program is reparented and never becomes our zombie. A close-on-exec
// pipe tells us whether exec succeeded.
int startDetached(const std::string& program) {
  int fds[2];
  // Close-on-exec means a successful exec closes the write end, so the parent's read sees end of
  // file with 0 bytes.
  if (::pipe2(fds, O_CLOEXEC) != 0) return failWith(kTool, std::string("pipe: ") + std::strerror(errno));
  const pid_t middle = ::fork();
  if (middle < 0) return failWith(kTool, std::string("fork: ") + std::strerror(errno));
  if (middle == 0) {
    ::close(fds[0]);
    ::setsid();
    const pid_t app = ::fork();
    // Only the grandchild calls execDetached; the middle child's exit status tells whether this
    // second fork worked.
    if (app == 0) execDetached(program, fds[1]);
    ::_exit(app < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int execError = 0;
  ssize_t n;
  // Blocks until the grandchild has either exec'd or exited, because that is when the last write
  // end closes.
  while ((n = ::read(fds[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  // A failed or non-zero middle child means the second fork, or the fork itself, failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failWith(kTool, "cannot start " + program);
  // A full int in the pipe is the errno from a failed exec.
  if (n == static_cast<ssize_t>(sizeof execError)) {
    return failWith(kTool, "cannot start " + program + ": " + std::strerror(execError));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: open PATH\n", stderr);
    return 1;
  }
  std::error_code ec;
  const fs::path given = zovra::standin::withoutTrailingSlash(argv[1]);
  // Any error from absolute is ignored here; the exists check that follows catches a bad path.
  const fs::path path = fs::absolute(given, ec).lexically_normal();
  if (!fs::exists(path, ec)) {
    std::fprintf(stderr, "The file %s does not exist.\n", path.c_str());
    return 1;
  }
  const fs::path plist = path / "Contents" / "Info.plist";
  if (!fs::is_directory(path, ec) || !fs::is_regular_file(plist, ec)) {
    return failWith(kTool, "No application knows how to open " + path.string() + ".");
  }
  const auto executable = bundleExecutable(plist);
  // The name must be a plain file name, with no slash and neither "." nor "..", so the program
  // stays inside Contents/MacOS.
  if (!executable || executable->empty() || executable->find('/') != std::string::npos || *executable == "." ||
      *executable == "..") {
    return failWith(kTool, plist.string() + ": no usable CFBundleExecutable");
  }
  return startDetached((path / "Contents" / "MacOS" / *executable).string());
}
