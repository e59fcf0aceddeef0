/*
 * Tests for WriteCounter, the byte meter a download writes through. Each test drives it with a
 * FakeClock moved by hand and a real DownloadService whose events land in a RecordingEmitter. The
 * tests expect each Write to add to Current. When Total is positive, Write also reads the clock,
 * closes a speed window after at least a second, averages the last five window speeds, and sends
 * one "progress" event through the service plus a Debug "Progress values" record. The cases cover
 * the remaining-time arithmetic and status text, windowing, event contents, a missing total, and
 * an emitter that is not a service.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "backend/services/download.hpp"
#include "backend/services/write_counter.hpp"
#include "tests/support/recording_emitter.hpp"
#include "tests/support/inert_context.hpp"
#include "tests/unit/pipeline_support/all_levels_log.hpp"

namespace zovra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RecordingEmitter;

// A monotonic clock the test moves by hand. Every reading is counted, and
// each one advances the clock by `tick` (zero unless a case needs readings
// that differ, as two readings of a real clock do).
struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1000h;
  Clock::duration tick{};
  int reads = 0;
  MonotonicClock reader() {
    return [this] {
      ++reads;
      // The reading returned is the value before the tick, so with a zero tick every read returns
      // exactly now.
      const auto t = now;
      now += tick;
      return t;
    };
  }
};

// A meter wired to a real service, as a download sets it up.
struct MeterRig {
  testing::InertContext context;
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  DownloadService service{&context, events, nullptr, nullptr, nullptr};
  // Declared before meter so that it is destroyed after it; the meter's clock lambda holds a
  // pointer to this FakeClock.
  FakeClock clock;
  WriteCounter meter;

  // size is the announced size in bytes; the event reports it in MiB, so 104,857,600 bytes shows
  // as 100.
  explicit MeterRig(std::int64_t total, std::int64_t size = 0) {
    meter.Total = total;
    meter.size = size;
    meter.Name = "Halvorine";
    meter.version = "2.1.0";
    meter.emitter = &service;
    meter.clock = clock.reader();
  }
  std::size_t write(std::size_t bytes) {
    // The chunk is zero-filled; only its length matters to the meter.
    const std::vector<std::byte> chunk(bytes);
    return meter.Write(chunk);
  }
  const shell::Payload& lastPayload() {
    // Keeps the copy in a member so the returned reference stays valid after this call returns.
    last_ = events->events();
    EXPECT_FALSE(last_.empty());
    return last_.back().payload;
  }

 private:
  std::vector<testing::RecordedEvent> last_;
};

double number(const shell::Payload& payload, const std::string& key) {
  const auto& value = payload.at(key);
  EXPECT_TRUE(std::holds_alternative<double>(value)) << key << " must be a float";
  // The -1 fallback lets the test go on after the failed EXPECT instead of throwing on a bad
  // variant access.
  return std::holds_alternative<double>(value) ? std::get<double>(value) : -1;
}

std::string text(const shell::Payload& payload, const std::string& key) {
  const auto& value = payload.at(key);
  EXPECT_TRUE(std::holds_alternative<std::string>(value)) << key << " must be text";
  return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
}

// Chunks arriving at given offsets from the first one; the status text and
// remaining seconds of the last chunk's event.
struct RemainingCase {
  const char* what;
  std::int64_t total;
  // Each pair is an offset from the first chunk and that chunk's byte count.
  std::vector<std::pair<Clock::duration, std::size_t>> chunks;
  // How far each clock read advances the fake clock.
  Clock::duration tick;
  const char* status;
  double remainingSeconds;
};

class RemainingTime : public ::testing::TestWithParam<RemainingCase> {};

TEST_P(RemainingTime, StatusTextComesFromTheTruncatedRemainingSeconds) {
  const auto& c = GetParam();
  MeterRig rig(c.total);
  rig.clock.tick = c.tick;
  const auto start = rig.clock.now;
  for (const auto& [at, bytes] : c.chunks) {
    rig.clock.now = start + at;
    EXPECT_EQ(rig.write(bytes), bytes);
  }
  const auto& payload = rig.lastPayload();
  EXPECT_EQ(text(payload, "status"), c.status);
  EXPECT_NEAR(number(payload, "remainingSeconds"), c.remainingSeconds, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingTime,
    ::testing::Values(
        // Speed over the few microseconds since the first chunk: huge, so
        // the remaining time truncates to nothing.
        RemainingCase{"first chunk", 1'000'000, {{0s, 32768}}, 1us, "0:00 remaining",
                      (1'000'000.0 - 32768) / (32768 / 1e-6)},
        // One window of 1 s with 200 bytes: 200 B/s; 25,180 bytes to go.
        RemainingCase{"two minutes", 25'380, {{0s, 100}, {1s, 100}}, {}, "2:05 remaining", 125.9},
        RemainingCase{"minutes past the hour", 745'200, {{0s, 100}, {1s, 100}}, {}, "62:05 remaining", 3725.0},
        // 1010 bytes over a 10 s window: 101 B/s, and 505 bytes too many.
        RemainingCase{"more than announced", 505, {{0s, 1000}, {10s, 10}}, {}, "0:-5 remaining", -5.0},
        // Before a window closes the speed is taken since the start:
        // 1000 bytes in 0.5 s, 2000 to go.
        RemainingCase{"fallback to time since start", 3000, {{0s, 500}, {500ms, 500}}, {}, "0:01 remaining", 1.0}),
    [](const auto& testInfo) {
      // gtest parameter names may contain only letters, digits and underscores, so every other
      // character is replaced.
      std::string name = testInfo.param.what;
      for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(WriteCounter, AveragesTheLastFiveWindowsOnly) {
  MeterRig rig(1'000'000);
  const auto start = rig.clock.now;
  // Chunk k (k = 0..6) at k seconds; window 1 holds chunks 0 and 1, windows
  // 2 to 6 one chunk each.
  const std::vector<std::size_t> sizes = {1000, 1000, 300, 400, 500, 600, 700};
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    rig.clock.now = start + std::chrono::seconds(k);
    rig.write(sizes[k]);
  }
  // Window 1 holds 2000 bytes over 1 s, giving 2000 B/s, but only the newest five samples are
  // kept. Their mean is 500 B/s, and 4500 bytes written leave (1,000,000 − 4500) / 500 = 1991 s.
  EXPECT_EQ(rig.meter.speedSamples, (std::vector<double>{300, 400, 500, 600, 700}));
  const double mean = 500;
  EXPECT_NEAR(number(rig.lastPayload(), "remainingSeconds"), (1'000'000.0 - 4500) / mean, 1e-9);
}

TEST(WriteCounter, WindowClosesOnlyAfterASecondAndSpansAStall) {
  MeterRig rig(1'000'000);
  const auto start = rig.clock.now;
  rig.write(100);
  rig.clock.now = start + 999ms;
  // At 999 ms less than a second has passed, so no window closes.
  rig.write(100);
  EXPECT_TRUE(rig.meter.speedSamples.empty());
  rig.clock.now = start + 4s;  // a stall: the window spans it
  rig.write(200);
  // The window spans everything since the start: 100 + 100 + 200 = 400 bytes over 4 s. Closing it
  // records 400 as lastBytes and the close time as lastUpdate.
  EXPECT_EQ(rig.meter.speedSamples, std::vector<double>{400.0 / 4});
  EXPECT_EQ(rig.meter.lastBytes, 400);
  EXPECT_EQ(rig.meter.lastUpdate, start + 4s);
}

TEST(WriteCounter, EventCarriesScaledProgressSizeInMiBAndTheServiceContext) {
  // A total of 200 and one 100-byte write give 50% downloaded, which the event reports scaled to
  // 45.
  MeterRig rig(200, 104'857'600);
  rig.write(100);
  const auto recorded = rig.events->events();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].ctx, &rig.context);
  EXPECT_EQ(recorded[0].name, "progress");
  const auto& payload = recorded[0].payload;
  // The event has exactly six keys: progress, size, name, version, status and remainingSeconds.
  EXPECT_EQ(payload.size(), 6u);
  EXPECT_DOUBLE_EQ(number(payload, "progress"), 45.0);
  EXPECT_DOUBLE_EQ(number(payload, "size"), 100.0);
  EXPECT_EQ(text(payload, "name"), "Halvorine");
  EXPECT_EQ(text(payload, "version"), "2.1.0");
  EXPECT_EQ(text(payload, "status"), "0:00 remaining");
  // Only checks that remainingSeconds is a float; its value is not fixed here.
  number(payload, "remainingSeconds");
}

TEST(WriteCounter, OneEventPerChunk) {
  MeterRig rig(1000);
  for (int i = 0; i < 10; ++i) rig.write(100);
  EXPECT_EQ(rig.events->size(), 10u);
  // Ten writes of 100 reach 100% of 1000 bytes, which the scaling maps to 90.
  EXPECT_DOUBLE_EQ(number(rig.lastPayload(), "progress"), 90.0);
}

TEST(WriteCounter, WithoutAnnouncedSizeOnlyCounts) {
  // A total of zero or below means no size was announced. The meter then only adds to Current,
  // never reads the clock, sets no start time, sends no event and writes no log.
  for (const std::int64_t total : {0, -1}) {
    SCOPED_TRACE(total);
    testing::AllLevelsLog logs;
    MeterRig rig(total);
    EXPECT_EQ(rig.write(4096), 4096u);
    EXPECT_EQ(rig.write(10), 10u);
    EXPECT_EQ(rig.meter.Current, 4106);
    EXPECT_EQ(rig.clock.reads, 0);
    EXPECT_FALSE(rig.meter.startTime.has_value());
    EXPECT_EQ(rig.events->size(), 0u);
    EXPECT_FALSE(logs.find("Progress values").has_value());
  }
}

// A plain RecordingEmitter, not a DownloadService, is the emitter. It receives nothing, yet the
// meter still starts timing and logs its figures.
TEST(WriteCounter, OtherEmittersGetNothingButTheMeterStillMeasuresAndLogs) {
  testing::AllLevelsLog logs;
  RecordingEmitter plain;
  FakeClock clock;
  WriteCounter meter;
  meter.Total = 100;
  meter.emitter = &plain;
  meter.clock = clock.reader();
  const std::vector<std::byte> chunk(10);
  meter.Write(chunk);
  EXPECT_EQ(plain.size(), 0u);
  EXPECT_TRUE(meter.startTime.has_value());
  EXPECT_TRUE(logs.find("Progress values").has_value());
}

TEST(WriteCounter, DebugRecordCarriesTheFiguresInOrder) {
  testing::AllLevelsLog logs;
  MeterRig rig(200);
  rig.write(100);
  const auto record = logs.find("Progress values");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->level, log::Level::Debug);
  std::vector<std::string> keys;
  for (const auto& attr : record->attrs) keys.push_back(attr.key);
  // The attributes must appear in this order; downloadPercent is the raw 50% and scaledProgress is
  // the 45 the event carries.
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "total", "downloadPercent", "scaledProgress",
                                            "remainingSeconds", "avgSpeed"}));
  EXPECT_EQ(std::get<std::int64_t>(record->attrs[0].value), 100);
  EXPECT_EQ(std::get<std::int64_t>(record->attrs[1].value), 200);
  EXPECT_DOUBLE_EQ(std::get<double>(record->attrs[2].value), 50.0);
  EXPECT_DOUBLE_EQ(std::get<double>(record->attrs[3].value), 45.0);
  for (std::size_t i = 4; i < record->attrs.size(); ++i) {
    EXPECT_TRUE(std::holds_alternative<double>(record->attrs[i].value)) << keys[i];
  }
}

}  // namespace
}  // namespace zovra
