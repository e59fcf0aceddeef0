#pragma once

// Builds a message from text and integers; the toolchain has no <format>.

#include <concepts>
#include <string>
#include <string_view>

namespace zovra {

namespace detail {
inline void appendPiece(std::string& out, std::string_view piece) { out += piece; }
inline void appendPiece(std::string& out, char piece) { out += piece; }
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void appendPiece(std::string& out, I piece) {
  out += std::to_string(piece);
}
}  // namespace detail

template <class... Pieces>
std::string strCat(const Pieces&... pieces) {
  std::string out;
  (detail::appendPiece(out, pieces), ...);
  return out;
}

}  // namespace zovra
