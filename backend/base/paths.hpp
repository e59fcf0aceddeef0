#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zovra {

// Lexical clean-up: duplicate separators, "." elements and a trailing
// separator removed, ".." resolved against the element before it; an empty
// result is ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace zovra
