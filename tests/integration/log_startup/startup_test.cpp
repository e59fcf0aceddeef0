// The log's start-up seen from outside: the built program and a probe that
// only sets up the log, each run with a chosen HOME.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// name becomes the test-name suffix; path is the executable to spawn.
struct Program {
  std::string name;
  std::string path;
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

// The probe is always tested; the installer joins only when its path is defined at build time.
std::vector<Program> programsUnderTest() {
  std::vector<Program> programs{{"probe", ZOVRA_LOG_PROBE_PATH}};
#ifdef ZOVRA_INSTALLER_PATH
  programs.push_back({"installer", ZOVRA_INSTALLER_PATH});
#endif
  return programs;
}

// exitStatus stays -1 when the spawn itself fails.
struct ProgramRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// RFC 3339 in the local zone: console times carry exactly three fraction
// digits, file times up to nine with trailing zeros dropped.
bool isLogTime(std::string_view text, std::string_view zone, bool console) {
  // Each '0' in the shape stands for any digit, and every other character must match literally.
  constexpr std::string_view shape = "0000-00-00T00:00:00";
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
  }
  text.remove_prefix(shape.size());
  std::size_t digits = 0;
  // digits counts the run after the dot; text[digits] is then the last fraction digit, so for file
  // times ".120" is rejected for its trailing zero while ".12" passes.
  if (!text.empty() && text.front() == '.') {
    while (digits + 1 < text.size() && text[digits + 1] >= '0' && text[digits + 1] <= '9') ++digits;
    if (!console && (digits == 0 || digits > 9 || text[digits] == '0')) return false;
    text.remove_prefix(digits + 1);
  }
  // Console times need exactly three fraction digits, so a time with no fraction (digits 0) fails
  // here.
  if (console && digits != 3) return false;
  // Whatever remains must be exactly the zone, e.g. "Z" under TZ=UTC or "+05:30".
  return text == zone;
}

class LogStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps concurrent runs apart, and remove_all clears anything left by an earlier
    // process with the same pid.
    scratch_ = fs::temp_directory_path() / ("zovra-log-startup-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "home");
    home_ = (scratch_ / "home").string();
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Runs program with only the given environment; home unset when nullopt.
  // With a closed reader, standard output is a pipe nobody reads any more.
  ProgramRun run(const std::string& program, std::optional<std::string> home, const std::string& zone = "UTC",
                 bool stdoutReaderClosed = false) {
    // The child sees only these variables, so nothing from the test machine's environment reaches
    // it.
    std::vector<std::string> env{"TZ=" + zone, "PATH=/usr/bin:/bin"};
    if (home) env.push_back("HOME=" + *home);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // argv needs a mutable char*, hence the copy of the const string.
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};

    const auto outPath = scratch_ / "stdout";
    const auto errPath = scratch_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    // The read end is closed before the spawn, so the child's standard output has no reader at
    // all.
    if (stdoutReaderClosed) {
      EXPECT_EQ(::pipe(pipeFds), 0);
      ::close(pipeFds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    ProgramRun result;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end as well, leaving the child's copy as the only one.
    if (stdoutReaderClosed) ::close(pipeFds[1]);
    EXPECT_EQ(spawned, 0) << program;
    if (spawned != 0) return result;
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A signal death maps to 128 plus the signal number, so it cannot be mistaken for the exit
    // status 0 or 2 the tests expect.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!stdoutReaderClosed) result.out = readAll(outPath);
    result.err = readAll(errPath);
    return result;
  }

  // The log directory the program derives from HOME; the tests plant obstacles here.
  fs::path logDir() const { return fs::path(home_) / "Library/Application Support/zovra-installer/logs"; }

  fs::path scratch_;
  std::string home_;
};

class LogStartupFailure : public LogStartup, public ::testing::WithParamInterface<Program> {};

// Both an empty and an unset HOME must end with status 2, the config-directory message on standard
// error and nothing on standard output.
TEST_P(LogStartupFailure, EmptyOrUnsetHomeEndsWithStatus2) {
  for (const auto& home : {std::optional<std::string>(""), std::optional<std::string>()}) {
    const ProgramRun result = run(GetParam().path, home);
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_NE(result.err.find("failed to get config directory: $HOME is not defined"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// A regular file sits where the directory must go; the failing start must leave its contents
// untouched.
TEST_P(LogStartupFailure, RegularFileWhereTheLogDirectoryMustBeEndsWithStatus2) {
  fs::create_directories(logDir().parent_path());
  std::ofstream(logDir()) << "in the way";

  const ProgramRun result = run(GetParam().path, home_);
  EXPECT_EQ(result.exitStatus, 2) << result.err;
  EXPECT_NE(result.err.find("failed to create log directory: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readAll(logDir()), "in the way");
}

// A directory named installer.log makes opening the log file fail after the directory step
// succeeds.
TEST_P(LogStartupFailure, UnopenableLogFileEndsWithStatus2) {
  fs::create_directories(logDir() / "installer.log");

  const ProgramRun result = run(GetParam().path, home_);
  EXPECT_EQ(result.exitStatus, 2) << result.err;
  EXPECT_NE(result.err.find("failed to open log file: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

// Test names end in the program's name, so a failure shows whether it came from the probe or the
// installer.
INSTANTIATE_TEST_SUITE_P(Programs, LogStartupFailure, ::testing::ValuesIn(programsUnderTest()),
                         [](const auto& test) { return test.param.name; });

// The probe's exact report, which the program shares.
TEST_F(LogStartup, FatalReportIsOneLineOnStandardError) {
  fs::create_directories(logDir().parent_path());
  std::ofstream(logDir()) << "in the way";
  // With an empty HOME the report is the config-directory error and the obstacle is never reached;
  // with the real HOME the mkdir error names the full path.
  EXPECT_EQ(run(ZOVRA_LOG_PROBE_PATH, "").err, "fatal: failed to get config directory: $HOME is not defined\n");
  EXPECT_EQ(run(ZOVRA_LOG_PROBE_PATH, home_).err,
            "fatal: failed to create log directory: mkdir " + logDir().string() + ": Not a directory\n");
}

// A console line that cannot be written is dropped; the process and the
// file line survive it.
TEST_F(LogStartup, StandardOutputWithoutReaderCostsOnlyTheConsoleLine) {
  // A console write that fails must neither end the process nor stop the file record.
  const ProgramRun result = run(ZOVRA_LOG_PROBE_PATH, home_, "UTC", /*stdoutReaderClosed=*/true);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(readAll(logDir() / "installer.log").find("\"msg\":\"Log file initialized\""), std::string::npos);
}

// A successful start only with the probe: the program would go on to open
// its window.
TEST_F(LogStartup, EachRunAppendsItsFirstRecordBelowThePreviousRuns) {
  // With umask 0 the modes checked below are exactly those the program requests; the old mask is
  // restored straight after both runs.
  const mode_t oldMask = ::umask(0);
  const ProgramRun first = run(ZOVRA_LOG_PROBE_PATH, home_);
  const ProgramRun second = run(ZOVRA_LOG_PROBE_PATH, home_);
  ::umask(oldMask);

  const std::string path = (logDir() / "installer.log").string();
  for (const ProgramRun& result : {first, second}) {
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto timeEnd = result.out.find(' ');
    ASSERT_TRUE(result.out.starts_with("time=") && timeEnd != std::string::npos) << result.out;
    // Skips "time=" and checks the console time up to the first space.
    EXPECT_TRUE(isLogTime(result.out.substr(5, timeEnd - 5), "Z", true)) << result.out;
    EXPECT_EQ(result.out.substr(timeEnd), " level=INFO msg=\"Log file initialized\" path=\"" + path + "\"\n");
  }

  std::ifstream in(path);
  std::vector<nlohmann::ordered_json> lines;
  // ordered_json keeps keys in file order, which the key-order check below depends on.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    std::vector<std::string> keys;
    for (const auto& item : line.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "path"}));
    EXPECT_TRUE(isLogTime(line.at("time").get<std::string>(), "Z", false)) << line.dump();
    EXPECT_EQ(line.at("level"), "INFO");
    EXPECT_EQ(line.at("msg"), "Log file initialized");
    EXPECT_EQ(line.at("path"), path);
  }
  EXPECT_LE(lines[0].at("time").get<std::string>(), lines[1].at("time").get<std::string>());

  struct stat info{};
  ASSERT_EQ(::stat(logDir().c_str(), &info), 0);
  // 0755 for the directory and 0666 for the file, as requested with no mask applied.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(LogStartup, TimesCarryTheLocalZonesOffset) {
  // In the POSIX TZ string "<+0530>-5:30" the sign is inverted, meaning five and a half hours
  // ahead of UTC, so times must end in "+05:30".
  const ProgramRun result = run(ZOVRA_LOG_PROBE_PATH, home_, "<+0530>-5:30");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto timeEnd = result.out.find(' ');
  ASSERT_TRUE(result.out.starts_with("time=") && timeEnd != std::string::npos) << result.out;
  EXPECT_TRUE(isLogTime(result.out.substr(5, timeEnd - 5), "+05:30", true)) << result.out;
  // Parsing the whole file as one JSON value also requires it to hold exactly one record.
  const auto line = nlohmann::json::parse(readAll(logDir() / "installer.log"));
  EXPECT_TRUE(isLogTime(line.at("time").get<std::string>(), "+05:30", false)) << line.dump();
}

}  // namespace
