#pragma once

#include <vector>

#include "backend/logger/record.hpp"

namespace zovra::log {

inline constexpr const char* badKey = "!BADKEY";

// Pairs alternating keys and values into attributes, keeping call order.
// A non-text value in a key position, or a last key without a value, is kept
// as the value of an attribute named "!BADKEY" rather than dropped.
std::vector<Attr> attrsFromArgs(std::vector<Value> args);

}  // namespace zovra::log
