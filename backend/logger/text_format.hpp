#pragma once

#include <string>
#include <string_view>

#include "backend/logger/logger.hpp"

namespace zovra::log {

// A text needs quoting in a key=value line when it is empty or holds a
// space, "=", a double quote, a control character, a non-ASCII space or
// non-printable character, or bytes that are not valid UTF-8.
bool needsQuoting(std::string_view text);

// Appends text bare, or double-quoted with backslash escapes when it needs
// quoting; printable non-ASCII characters stay as they are.
void appendTextString(std::string& out, std::string_view text);

// Appends one value of any loggable kind as it appears after "key=".
void appendTextValue(std::string& out, const Value& value);

}  // namespace zovra::log
