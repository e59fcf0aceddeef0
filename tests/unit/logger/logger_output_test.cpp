// Whole lines through the installer's handler shape: both outputs, every
// value kind, argument pairing, levels and a closed log file.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backend/logger/log_file.hpp"
#include "capture_sink.hpp"

namespace zovra::log {
namespace {

using testing::CapturedLogger;
using testing::CaptureSink;
using testing::fixedTime;

// One record becomes one write per sink: a JSON object for the file and key=value text for the
// console. The time forms differ, with JSON trimming trailing fraction zeros (.12) and text
// keeping three digits (.120). Text quotes the message and path because both contain spaces.
TEST(LoggerLines, InfoWritesOneWholeLinePerOutputInAFixedLayout) {
  CapturedLogger captured;
  captured.logger.Info("Log file initialized", "path",
                       "/home/u/Library/Application Support/zovra-installer/logs/installer.log");

  EXPECT_EQ(captured.file->writes(),
            std::vector<std::string>{
                R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"Log file initialized",)"
                R"("path":"/home/u/Library/Application Support/zovra-installer/logs/installer.log"})"
                "\n"});
  EXPECT_EQ(captured.console->writes(),
            std::vector<std::string>{
                R"(time=2026-03-01T09:05:07.120Z level=INFO msg="Log file initialized" )"
                R"(path="/home/u/Library/Application Support/zovra-installer/logs/installer.log")"
                "\n"});
}

TEST(LoggerLines, ErrorLevelAndAttributesInCallOrderWithRepeatedKeysKept) {
  CapturedLogger captured;
  captured.logger.Error("Download failed", "url", "https://h/x", "status_code", 404, "url", "again");

  EXPECT_EQ(captured.file->writes().at(0),
            R"({"time":"2026-03-01T09:05:07.12Z","level":"ERROR","msg":"Download failed",)"
            R"("url":"https://h/x","status_code":404,"url":"again"})"
            "\n");
  EXPECT_EQ(captured.console->writes().at(0),
            "time=2026-03-01T09:05:07.120Z level=ERROR msg=\"Download failed\" url=https://h/x status_code=404 "
            "url=again\n");
}

TEST(LoggerLines, UsesTheRecordsZoneOffset) {
  auto file = std::make_shared<CaptureSink>();
  auto console = std::make_shared<CaptureSink>();
  // The clock gives a 2*3600 second offset and zero nanoseconds. Both outputs therefore show local
  // wall time with +02:00 instead of Z, JSON drops the fraction entirely and text keeps .000.
  Logger logger(makeInstallerHandler(file, console), [] { return fixedTime(2 * 3600, 0); });
  logger.Info("Tick");
  EXPECT_EQ(file->writes().at(0), R"({"time":"2026-03-01T11:05:07+02:00","level":"INFO","msg":"Tick"})"
                                  "\n");
  EXPECT_EQ(console->writes().at(0), "time=2026-03-01T11:05:07.000+02:00 level=INFO msg=Tick\n");
}

// One value of each kind, with how it should read in the JSON file line and in the console text
// line.
struct ValueCase {
  const char* name;
  Value value;
  std::string json;
  std::string text;
};

// Floats differ between formats: JSON writes 1.5e6 as 1500000 and the tiny value with e-7, while
// text uses e+06 and e-07. Header maps are sorted by name; text renders them as map[Name:[v1 v2]]
// and quotes that when it holds a space or quote. An error becomes its message chain joined by ":
// ".
const ValueCase valueCases[] = {
    {"textBare", std::string("abc"), R"("abc")", "abc"},
    {"textWithSpace", std::string("Application Support"), R"("Application Support")", R"("Application Support")"},
    {"textEmpty", std::string(""), R"("")", R"("")"},
    {"textNonAscii", std::string("Halvorine \u00e9"), "\"Halvorine \u00e9\"", "\"Halvorine \u00e9\""},
    {"integer", std::int64_t{-42}, "-42", "-42"},
    {"integerLargest", std::numeric_limits<std::int64_t>::max(), "9223372036854775807", "9223372036854775807"},
    {"true", true, "true", "true"},
    {"false", false, "false", "false"},
    {"floatPlainInBoth", 42.5, "42.5", "42.5"},
    {"floatMillion", 1.5e6, "1500000", "1.5e+06"},
    {"floatTiny", 9.5367431640625e-07, "9.5367431640625e-7", "9.5367431640625e-07"},
    {"errorChain", zovra::wrap("download failed", zovra::Error("server returned 404")),
     R"("download failed: server returned 404")", R"("download failed: server returned 404")"},
    {"errorOneWord", zovra::Error("timeout"), R"("timeout")", "timeout"},
    {"headersSortedByName", HeaderMap{{"Pragma", {"no-cache"}}, {"Expires", {"0"}}},
     R"({"Expires":["0"],"Pragma":["no-cache"]})", R"("map[Expires:[0] Pragma:[no-cache]]")"},
    {"headerWithSeveralValues", HeaderMap{{"Accept", {"a/b", "c/d"}}}, R"({"Accept":["a/b","c/d"]})",
     R"("map[Accept:[a/b c/d]]")"},
    {"headersEmpty", HeaderMap{}, "{}", "map[]"},
    {"headerValueEscaped", HeaderMap{{"X", {"a\"b"}}}, R"({"X":["a\"b"]})", R"("map[X:[a\"b]]")"},
};

class ValueKinds : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueKinds, AppearInBothOutputs) {
  CapturedLogger captured;
  // emit receives one key and the case's Value, so every line ends with exactly one attribute
  // named k.
  captured.logger.emit(Level::Info, "M", {std::string("k"), GetParam().value});

  EXPECT_EQ(captured.file->writes().at(0),
            R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"M","k":)" + GetParam().json + "}\n");
  EXPECT_EQ(captured.console->writes().at(0),
            "time=2026-03-01T09:05:07.120Z level=INFO msg=M k=" + GetParam().text + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueKinds, ::testing::ValuesIn(valueCases), testing::CaseName());

TEST(LoggerLines, CallSiteArgumentsKeepTheirKinds) {
  CapturedLogger captured;
  const std::string owned = "s";
  // Arguments of several C++ types (const std::string, size_t, float, bool, string_view) come out
  // as JSON text, number, number, boolean and text. The float 0.25 is exact in binary, so it
  // prints as 0.25 with no extra digits.
  captured.logger.Info("M", "a", owned, "b", std::size_t{7}, "c", 0.25f, "d", false, "e", std::string_view("v"));
  EXPECT_EQ(captured.file->writes().at(0),
            R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"M","a":"s","b":7,"c":0.25,"d":false,"e":"v"})"
            "\n");
}

struct PairingCase {
  const char* name;
  std::vector<Value> args;
  std::string json;
  std::string text;
};

// A key slot holding a non-text value, or a last key with no value, becomes a !BADKEY attribute
// carrying that item. A text after a bad key starts a fresh pair, so {42, "k", "v"} gives
// !BADKEY=42 then k=v; an error in key position counts as non-text, and so does the value after
// it.
const PairingCase pairingCases[] = {
    {"danglingKey", {std::string("a"), std::int64_t{1}, std::string("dangling")}, R"("a":1,"!BADKEY":"dangling")",
     "a=1 !BADKEY=dangling"},
    {"loneKey", {std::string("only")}, R"("!BADKEY":"only")", "!BADKEY=only"},
    {"nonTextKeyThenPair", {std::int64_t{42}, std::string("k"), std::string("v")}, R"("!BADKEY":42,"k":"v")",
     "!BADKEY=42 k=v"},
    {"errorInKeyPosition", {zovra::Error("boom"), true}, R"("!BADKEY":"boom","!BADKEY":true)",
     "!BADKEY=boom !BADKEY=true"},
    {"noArgs", {}, "", ""},
};

class ArgumentPairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(ArgumentPairing, OddOrNonTextKeysBecomeBadKeyAttributes) {
  CapturedLogger captured;
  captured.logger.emit(Level::Info, "M", GetParam().args);

  // An empty expectation means no attributes, so only the closing brace or the line feed follows
  // msg.
  const std::string jsonTail = GetParam().json.empty() ? "}\n" : "," + GetParam().json + "}\n";
  const std::string textTail = GetParam().text.empty() ? "\n" : " " + GetParam().text + "\n";
  EXPECT_EQ(captured.file->writes().at(0), R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"M")" + jsonTail);
  EXPECT_EQ(captured.console->writes().at(0), "time=2026-03-01T09:05:07.120Z level=INFO msg=M" + textTail);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentPairing, ::testing::ValuesIn(pairingCases), testing::CaseName());

TEST(LoggerLevels, DebugIsRejectedBeforeARecordIsBuilt) {
  auto file = std::make_shared<CaptureSink>();
  auto console = std::make_shared<CaptureSink>();
  std::atomic<int> clockReads = 0;
  // The clock counts its reads so the test can show a disabled Debug call never asks for the time.
  Logger logger(makeInstallerHandler(file, console), [&] {
    ++clockReads;
    return fixedTime();
  });

  logger.Debug("Chunk written", "bytes", 32768);
  EXPECT_TRUE(file->writes().empty());
  EXPECT_TRUE(console->writes().empty());
  // No clock reads means the level is checked before the record, and its time, is made.
  EXPECT_EQ(clockReads, 0);

  // Info on the same logger writes once to each output, so the earlier silence came from the level
  // and not from a broken logger.
  logger.Info("Chunk written", "bytes", 32768);
  EXPECT_EQ(file->writes().size(), 1u);
  EXPECT_EQ(console->writes().size(), 1u);
}

TEST(LoggerLevels, LevelNames) {
  EXPECT_EQ(levelName(Level::Debug), "DEBUG");
  EXPECT_EQ(levelName(Level::Info), "INFO");
  EXPECT_EQ(levelName(Level::Error), "ERROR");
  // Levels between the named ones print as a named level plus an offset: 2 is INFO+2 and -8 is
  // DEBUG-4, which places Info at 0 and Debug at -4.
  EXPECT_EQ(levelName(static_cast<Level>(2)), "INFO+2");
  EXPECT_EQ(levelName(static_cast<Level>(-8)), "DEBUG-4");
}

TEST(LoggerLevels, EachMessageIsWrittenWithOneCallEndingInItsOnlyLineFeed) {
  CapturedLogger captured;
  // Line feeds inside the message and inside a value are escaped, so the only raw line feed in
  // each write is the final one.
  captured.logger.Info("Multi\nline message", "body", "first\nsecond");
  for (const auto& writes : {captured.file->writes(), captured.console->writes()}) {
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].find('\n'), writes[0].size() - 1) << writes[0];
  }
}

// A real log file over a temporary directory, closed part-way.
class ClosedLogFile : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's with a unique directory name in place; the fixture opens the log file
  // there before each test.
  void SetUp() override {
    char pattern[] = "/tmp/zovra-logger-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/installer.log";
    ASSERT_TRUE(file_.open(path_).has_value());
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Reads the whole file through a separate stream, so the comparison sees what actually reached
  // the file.
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string dir_;
  std::string path_;
  LogFileHandle file_;
};

TEST_F(ClosedLogFile, NothingReachesEitherOutputAfterClose) {
  auto console = std::make_shared<CaptureSink>();
  // The file output writes through a LogFileSink over the fixture's handle, so closing that handle
  // mid-test changes what the logger can do.
  Logger logger(makeInstallerHandler(std::make_shared<LogFileSink>(file_), console), [] { return fixedTime(); });

  logger.Info("Application shutting down");
  ASSERT_TRUE(file_.close().has_value());
  // After the close, the console, which comes after the file output, receives neither later record
  // either.
  logger.Info("Too late");
  logger.Error("Also too late");

  EXPECT_EQ(contents(),
            R"({"time":"2026-03-01T09:05:07.12Z","level":"INFO","msg":"Application shutting down"})"
            "\n");
  EXPECT_EQ(console->writes(),
            std::vector<std::string>{"time=2026-03-01T09:05:07.120Z level=INFO msg=\"Application shutting down\"\n"});
  EXPECT_FALSE(file_.isOpen());
}

TEST_F(ClosedLogFile, CloseTwiceSucceedsAndWriteAfterCloseFails) {
  EXPECT_TRUE(file_.close().has_value());
  EXPECT_TRUE(file_.close().has_value());
  // Closing twice succeeds, but a write on the closed handle returns an error.
  EXPECT_FALSE(file_.write("x\n").has_value());
}

// The fixture has already opened path_, so a second open on the same handle fails.
TEST_F(ClosedLogFile, ReopeningAnOpenHandleIsRefused) { EXPECT_FALSE(file_.open(path_).has_value()); }

TEST_F(ClosedLogFile, AppendsBelowWhatIsAlreadyThere) {
  ASSERT_TRUE(file_.write("first\n").has_value());
  ASSERT_TRUE(file_.close().has_value());
  LogFileHandle again;
  // A fresh handle appends, so the second line lands after the first instead of over it.
  ASSERT_TRUE(again.open(path_).has_value());
  ASSERT_TRUE(again.write("second\n").has_value());
  EXPECT_EQ(contents(), "first\nsecond\n");
}

TEST_F(ClosedLogFile, IsNotInheritedByChildProcesses) {
  // The installer runs tools; none of them should hold the log open.
  bool sawLog = false;
  // Scans descriptors 0 to 1023 through their /proc/self/fd links to find the one open on path_,
  // then checks its close-on-exec flag. Descriptors that are not open give readlink a non-positive
  // result and are skipped.
  for (int candidate = 0; candidate < 1024; ++candidate) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", candidate);
    char target[4096];
    // readlink does not terminate its output, so one byte is kept spare and the returned length
    // builds the string.
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<std::size_t>(length)) != path_) continue;
    sawLog = true;
    EXPECT_NE(::fcntl(candidate, F_GETFD) & FD_CLOEXEC, 0);
  }
  // Without sawLog the test would pass vacuously if no descriptor matched path_.
  EXPECT_TRUE(sawLog);
}

}  // namespace
}  // namespace zovra::log
