#pragma once

#include <string>

#include "backend/logger/record.hpp"

namespace zovra::log {

// RFC 3339 with up to nine fraction digits, trailing zeros dropped and no
// decimal point for a whole second: 2026-03-01T09:05:07.12+01:00.
std::string formatTimeJSON(const RecordTime& time);

// RFC 3339 with exactly three fraction digits, truncated:
// 2026-03-01T09:05:07.120+01:00.
std::string formatTimeText(const RecordTime& time);

}  // namespace zovra::log
