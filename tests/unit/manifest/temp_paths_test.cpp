/*
 * Tests for the temp-path helpers, which depend on the TMPDIR environment variable; each case sets
 * or clears it with ScopedEnv for its own scope only. A table of directory and name pairs checks
 * tempPath: the fallback to /tmp, separator and dot cleanup, relative directories, and names that
 * contain separators. Other tests check that tempDir rereads TMPDIR on every call and that
 * tempFileName ends in wall-clock nanoseconds. A final test checks that uniqueNanos, called from
 * several threads, never repeats a value and rises strictly within each thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/services/download.hpp"
#include "tests/support/temp_dir.hpp"

namespace zovra {
namespace {

using testing::ScopedEnv;

struct TempCase {
  const char* label;
  std::optional<std::string> tmpdir;
  const char* name;
  const char* want;
};
// Lets gtest print a failing case by its label instead of dumping the struct's raw bytes.
void PrintTo(const TempCase& c, std::ostream* os) { *os << c.label; }


// Unset and empty TMPDIR both fall back to /tmp. Cleaning collapses "/../.." to the root, while a
// relative path keeps its leading dot-dots. A bare "." leaves only the name.
const TempCase kTempPaths[] = {
    {"unset", std::nullopt, "halvorine_mount", "/tmp/halvorine_mount"},
    {"empty", "", "halvorine_mount", "/tmp/halvorine_mount"},
    {"trailing separator", "/var/folders/ab/cd/T/", "halvorine_mount", "/var/folders/ab/cd/T/halvorine_mount"},
    {"doubled separators and dots", "//srv//scratch/./x/../", "pimbrasco.zip", "/srv/scratch/pimbrasco.zip"},
    {"dot-dot above the root stays at the root", "/../..", "a", "/a"},
    {"relative stays relative", "work/tmp/", "a", "work/tmp/a"},
    {"relative climbing out keeps its dot-dots", "../../tmp", "a", "../../tmp/a"},
    {"dot", ".", "a", "a"},
    {"name with its own separators", "/tmp", "unzip//pimbrasco.app/", "/tmp/unzip/pimbrasco.app"},
};

class TempPath : public ::testing::TestWithParam<TempCase> {};

TEST_P(TempPath, JoinsAndCleans) {
  const auto& c = GetParam();
  // A nullopt value unsets TMPDIR rather than setting it to an empty string.
  ScopedEnv env("TMPDIR", c.tmpdir);
  EXPECT_EQ(tempPath(c.name), c.want) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, TempPath, ::testing::ValuesIn(kTempPaths));

TEST(TempDir, ReadsTmpdirAfreshEachTime) {
  ScopedEnv first("TMPDIR", "/first");
  EXPECT_EQ(tempDir(), "/first");
  ScopedEnv second("TMPDIR", "/second/");
  // tempDir returns TMPDIR as set, trailing separator included; only tempPath cleans the joined
  // result.
  EXPECT_EQ(tempDir(), "/second/");
  ScopedEnv none("TMPDIR", std::nullopt);
  EXPECT_EQ(tempDir(), "/tmp");
}

TEST(TempFileName, IsScratchNameWithWallClockNanoseconds) {
  ScopedEnv env("TMPDIR", "/scratch/");
  const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string path = tempFileName();
  std::smatch m;
  // regex_match must cover the whole string, so nothing may follow the digits and the prefix must
  // be exactly /scratch/zovra-installer-.
  ASSERT_TRUE(std::regex_match(path, m, std::regex(R"(/scratch/zovra-installer-(\d+))"))) << path;
  const auto nanos = std::stoll(m[1].str());
  EXPECT_GE(nanos, before);
  // The 60-second upper bound only rules out a value in another unit or from another clock, while
  // still allowing a slow machine.
  EXPECT_LT(nanos, before + std::int64_t{60'000'000'000});
}

TEST(UniqueNanosConcurrent, NeverRepeatsAcrossThreadsAndRisesWithinEach) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 20000;
  std::vector<std::vector<std::int64_t>> seen(kThreads);
  {
    // jthreads join when the block ends, so every vector in seen is complete before it is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&seen, t] {
        seen[t].reserve(kCalls);
        for (int i = 0; i < kCalls; ++i) seen[t].push_back(uniqueNanos());
      });
    }
  }
  std::set<std::int64_t> all;
  for (const auto& values : seen) {
    // less_equal makes is_sorted accept only strictly rising neighbours, and adjacent_find
    // confirms that no two neighbours are equal.
    EXPECT_TRUE(std::ranges::is_sorted(values, std::less_equal<>{}) &&
                std::ranges::adjacent_find(values) == values.end());
    all.insert(values.begin(), values.end());
  }
  // The set drops duplicates, so its size reaches 4 × 20000 = 80000 only if no value repeats
  // across threads.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kCalls});
}

}  // namespace
}  // namespace zovra
