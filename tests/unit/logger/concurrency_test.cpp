// Many threads logging through real descriptors at once: every line in each
// output must be whole, and no record may be lost or doubled.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/logger/log_file.hpp"
#include "backend/logger/structured_logger.hpp"

namespace zovra::log {
namespace {

namespace fs = std::filesystem;

// 8 threads × 300 records gives 2400 records expected in each output.
constexpr int threadCount = 8;
constexpr int recordsPerThread = 300;

// A final line without a newline is still returned, so a cut tail fails the parse in readBack
// rather than being missed.
std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConcurrentLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps concurrent runs of this binary apart; remove_all first clears anything left by
    // an earlier run with the same pid.
    dir_ = fs::temp_directory_path() / ("zovra-logger-concurrency-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(file_.open((dir_ / "installer.log").string()).has_value());
    // O_APPEND places every write at the current end of the file, so the writes of different
    // threads land one after another.
    consoleFd_ = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(consoleFd_, 0);
    // The installer's own handler shape: the file sink goes through file_, which a test can close,
    // and the console sink writes to the raw descriptor.
    logger_ = std::make_unique<Logger>(
        makeInstallerHandler(std::make_shared<LogFileSink>(file_), std::make_shared<FdSink>(consoleFd_)));
  }
  void TearDown() override {
    ::close(consoleFd_);
    fs::remove_all(dir_);
  }

  // Lines long enough that one of them does not fit a pipe's atomic size.
  void logFromThread(int thread, int records) const {
    for (int seq = 0; seq < records; ++seq) {
      // Pad length cycles through 0, 1500, … 9000 by seq % 7; e.g. thread 2, seq 9 gives 3000
      // copies of 'c'.
      const std::string pad(static_cast<std::size_t>((seq % 7) * 1500), static_cast<char>('a' + thread));
      logger_->Info("Record", "thread", thread, "seq", seq, "pad", pad);
    }
  }

  // Checks every line of both outputs and returns the (thread, seq) pairs
  // found in each.
  void readBack(std::set<std::pair<int, int>>& fileRecords, std::set<std::pair<int, int>>& consoleRecords) const {
    for (const auto& line : linesOf(dir_ / "installer.log")) {
      // Parsing without exceptions: a cut or merged line comes back discarded and is reported with
      // its first 200 characters.
      const auto object = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(object.is_discarded()) << line.substr(0, 200);
      const int thread = object.at("thread").get<int>();
      const int seq = object.at("seq").get<int>();
      ASSERT_EQ(object.at("pad").get<std::string>(),
                std::string(static_cast<std::size_t>((seq % 7) * 1500), static_cast<char>('a' + thread)));
      // insert returns false when the pair was already seen, which means the record was written
      // twice.
      ASSERT_TRUE(fileRecords.insert({thread, seq}).second) << "doubled " << thread << "/" << seq;
    }
    for (const auto& line : linesOf(dir_ / "stdout")) {
      // The time value runs to the first space; rest keeps that space, so the whole remainder can
      // be compared exactly.
      const auto timeEnd = line.find(' ');
      ASSERT_TRUE(line.starts_with("time=") && timeEnd != std::string::npos) << line.substr(0, 200);
      const std::string rest = line.substr(timeEnd);
      int thread = -1;
      int seq = -1;
      ASSERT_EQ(std::sscanf(rest.c_str(), " level=INFO msg=Record thread=%d seq=%d", &thread, &seq), 2)
          << line.substr(0, 200);
      const auto padLength = static_cast<std::size_t>((seq % 7) * 1500);
      // An empty pad is written as "" in the text form.
      const std::string pad = padLength == 0 ? "\"\"" : std::string(padLength, static_cast<char>('a' + thread));
      ASSERT_EQ(rest, " level=INFO msg=Record thread=" + std::to_string(thread) + " seq=" + std::to_string(seq) +
                          " pad=" + pad)
          << line.substr(0, 200);
      ASSERT_TRUE(consoleRecords.insert({thread, seq}).second) << "doubled " << thread << "/" << seq;
    }
  }

  fs::path dir_;
  LogFileHandle file_;
  int consoleFd_ = -1;
  std::unique_ptr<Logger> logger_;
};

TEST_F(ConcurrentLogging, EveryLineIsWholeAndEveryRecordArrivesOnce) {
  {
    std::vector<std::jthread> threads;
    // The jthreads join at the end of the block, so reading back starts only after all logging is
    // done.
    for (int t = 0; t < threadCount; ++t) threads.emplace_back([this, t] { logFromThread(t, recordsPerThread); });
  }

  std::set<std::pair<int, int>> fileRecords;
  std::set<std::pair<int, int>> consoleRecords;
  ASSERT_NO_FATAL_FAILURE(readBack(fileRecords, consoleRecords));
  EXPECT_EQ(fileRecords.size(), static_cast<std::size_t>(threadCount * recordsPerThread));
  // The console must hold exactly the same records as the file.
  EXPECT_EQ(consoleRecords, fileRecords);
}

// The shut-down path closes the file while other tasks may still log: each
// record then reaches both outputs or neither, and no line is cut.
TEST_F(ConcurrentLogging, ClosingWhileOthersLogSilencesBothOutputsTogether) {
  constexpr int beforeClose = 20;
  constexpr int afterClose = 10;
  // warmedUp counts threads that have logged their 20th record; the main thread closes only once
  // all 8 have.
  std::atomic<int> warmedUp = 0;
  std::atomic<bool> closed = false;
  std::atomic<int> logged = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        // -1 means the close has not been seen yet; once it is seen, remaining becomes 10 and the
        // loop ends after 10 more records.
        int remaining = -1;
        for (int seq = 0; remaining != 0; ++seq) {
          const std::string pad(static_cast<std::size_t>((seq % 7) * 1500), static_cast<char>('a' + t));
          logger_->Info("Record", "thread", t, "seq", seq, "pad", pad);
          ++logged;
          if (seq + 1 == beforeClose) ++warmedUp;
          if (remaining > 0) --remaining;
          if (remaining < 0 && closed) remaining = afterClose;
        }
      });
    }
    while (warmedUp < threadCount) std::this_thread::yield();
    (void)file_.close();
    closed = true;
  }

  std::set<std::pair<int, int>> fileRecords;
  std::set<std::pair<int, int>> consoleRecords;
  ASSERT_NO_FATAL_FAILURE(readBack(fileRecords, consoleRecords));
  EXPECT_EQ(consoleRecords, fileRecords);
  // The main thread waited for all the warm-up records, so at least 8 × 20 = 160 reach the file.
  EXPECT_GE(fileRecords.size(), static_cast<std::size_t>(threadCount * beforeClose));
  // Every thread logged at least afterClose records once the file was shut.
  EXPECT_LE(fileRecords.size(), static_cast<std::size_t>(logged - threadCount * afterClose));
}

}  // namespace
}  // namespace zovra::log
