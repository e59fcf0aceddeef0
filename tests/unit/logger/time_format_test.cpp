/*
 * Checks formatTimeJSON and formatTimeText on the same record times: both write wall-clock time in
 * the record's own offset. The file form keeps up to nine fraction digits with trailing zeros
 * trimmed, and the console form keeps exactly three. fixedTime takes an offset in seconds and,
 * optionally, nanoseconds.
 */
#include <string>

#include <gtest/gtest.h>

#include "backend/logger/time_format.hpp"
#include "capture_sink.hpp"

namespace zovra::log {
namespace {

using testing::fixedTime;

struct TimeCase {
  const char* name;
  RecordTime time;
  std::string file;
  std::string console;
};

// 100 ns becomes .0000001 in the file, leading zeros kept, and .000 on the console. In
// acrossNewYear, 03:00 UTC with a -5 hour offset falls back to 22:00 of the previous day and year.
const TimeCase timeCases[] = {
    {"utc", fixedTime(0), "2026-03-01T09:05:07.12Z", "2026-03-01T09:05:07.120Z"},
    {"wholeSecond", fixedTime(0, 0), "2026-03-01T09:05:07Z", "2026-03-01T09:05:07.000Z"},
    {"nineDigits", fixedTime(0, 123'456'789), "2026-03-01T09:05:07.123456789Z", "2026-03-01T09:05:07.123Z"},
    {"leadingZeros", fixedTime(0, 100), "2026-03-01T09:05:07.0000001Z", "2026-03-01T09:05:07.000Z"},
    // Truncated, never rounded up into the next second.
    {"truncated", fixedTime(0, 999'999'999), "2026-03-01T09:05:07.999999999Z", "2026-03-01T09:05:07.999Z"},
    {"eastOfUtc", fixedTime(3600), "2026-03-01T10:05:07.12+01:00", "2026-03-01T10:05:07.120+01:00"},
    {"halfHourWest", fixedTime(-(9 * 3600 + 30 * 60)), "2026-02-28T23:35:07.12-09:30",
     "2026-02-28T23:35:07.120-09:30"},
    {"acrossNewYear",
     {std::chrono::sys_days{std::chrono::year{2027} / 1 / 1} + std::chrono::hours{3}, -5 * 3600},
     "2026-12-31T22:00:00-05:00",
     "2026-12-31T22:00:00.000-05:00"},
};

class TimeFormat : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeFormat, FileTrimsTheFractionConsoleKeepsThreeDigits) {
  EXPECT_EQ(formatTimeJSON(GetParam().time), GetParam().file);
  EXPECT_EQ(formatTimeText(GetParam().time), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeFormat, ::testing::ValuesIn(timeCases), testing::CaseName());

}  // namespace
}  // namespace zovra::log
