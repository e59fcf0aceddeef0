#pragma once

#include <string>
#include <string_view>

#include "backend/logger/logger.hpp"

namespace zovra::log {

// Appends text as a JSON string. Line separators U+2028/U+2029 are escaped
// so the line survives readers that treat them as line breaks, each invalid
// UTF-8 byte becomes \ufffd, and "<", ">" and "&" stay as they are.
void appendJSONString(std::string& out, std::string_view text);

// Appends one value of any loggable kind as JSON.
void appendJSONValue(std::string& out, const Value& value);

}  // namespace zovra::log
