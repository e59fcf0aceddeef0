// The process-wide logger as start-up builds it, with standard output
// redirected to a file. It changes process state, so it runs alone in a
// process of its own.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backend/logger/logger.hpp"

namespace zovra::log {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ProcessLogger, SetUpOnceLogsToBothOutputsUntilTheFileIsClosed) {
  // The fake home is named by process id, and HOME points at it so start-up places the log beneath
  // it.
  const fs::path home = fs::temp_directory_path() / ("zovra-process-logger-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
  const fs::path logPath = home / "Library/Application Support/zovra-installer/logs/installer.log";
  const fs::path stdoutPath = home / "stdout";

  // Standard output is saved and then replaced by a file so console lines can be read back; the
  // saved descriptor restores it once logging is done.
  const int savedStdout = ::dup(STDOUT_FILENO);
  const int redirected = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(redirected, 0);
  ::dup2(redirected, STDOUT_FILENO);
  ::close(redirected);

  // Before setUp the process-wide logger is enabled for no level.
  EXPECT_FALSE(enabled(Level::Info)) << "nothing is logged before start-up";
  const auto first = setUp();
  // A second setUp also succeeds; the line counts below show it adds no second initialization
  // line.
  const auto second = setUp();
  Debug("Dropped", "k", 1);
  Info("Kept", "k", 1);
  EXPECT_TRUE(LogFile.isOpen());
  (void)LogFile.close();
  // With the file closed this error reaches neither output, which leaves two lines in each.
  Error("Lost after close", "k", 2);

  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);

  // Results are checked only after standard output is restored, so failure messages print to the
  // real output.
  ASSERT_TRUE(first.has_value()) << first.error().what();
  ASSERT_TRUE(second.has_value()) << second.error().what();
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));

  const std::string file = readAll(logPath);
  const std::string console = readAll(stdoutPath);
  EXPECT_EQ(lineCount(file), 2u) << file;
  EXPECT_EQ(lineCount(console), 2u) << console;
  EXPECT_NE(file.find(R"("msg":"Log file initialized","path":")" + logPath.string() + "\"}\n"), std::string::npos)
      << file;
  EXPECT_NE(file.find(R"("level":"INFO","msg":"Kept","k":1}
)"),
            std::string::npos)
      << file;
  EXPECT_NE(console.find("msg=\"Log file initialized\" path=\"" + logPath.string() + "\"\n"), std::string::npos)
      << console;
  EXPECT_NE(console.find(" level=INFO msg=Kept k=1\n"), std::string::npos) << console;
  fs::remove_all(home);
}

}  // namespace
}  // namespace zovra::log
