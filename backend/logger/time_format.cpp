/*
 * Formats a record's time as RFC 3339 in the record's own offset, without touching the process's
 * zone. The two forms differ only in how many fraction digits they keep and whether they trim
 * zeros.
 */
#include "backend/logger/time_format.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zovra::log {

namespace {

using namespace std::chrono;

// Date and time of day in the record's zone; a zero offset is written "Z".
std::string formatWithFraction(const RecordTime& time, int fractionDigits, bool trimZeros) {
  // Adding the offset first makes floor<days> find the local date, not the UTC one.
  const auto local = time.instant + seconds(time.utcOffsetSeconds);
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{local - day};

  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                             static_cast<int>(clock.seconds().count()));
  std::string out(buffer, static_cast<std::size_t>(length));

  char digits[16];
  std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(clock.subseconds().count()));
  // Takes the leading digits of the nine, so the fraction is truncated: 999999999 ns gives .999 in
  // text. With trimming, 120000000 becomes .12. A zero fraction leaves no point at all, because
  // find_last_not_of returns npos and npos + 1 is 0.
  std::string fraction(digits, static_cast<std::size_t>(fractionDigits));
  if (trimZeros) fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) out += "." + fraction;

  if (time.utcOffsetSeconds == 0) return out + "Z";
  // An offset of -19800 s gives 330 minutes, written as -05:30.
  const int minutes = std::abs(time.utcOffsetSeconds) / 60;
  length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", time.utcOffsetSeconds < 0 ? '-' : '+', minutes / 60,
                         minutes % 60);
  return out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string formatTimeJSON(const RecordTime& time) { return formatWithFraction(time, 9, true); }

std::string formatTimeText(const RecordTime& time) { return formatWithFraction(time, 3, false); }

}  // namespace zovra::log
