#pragma once

// The little Unicode knowledge the two line formats need.

#include <cstddef>
#include <string_view>

namespace zovra::log::utf8 {

struct Decoded {
  char32_t rune = 0;
  std::size_t size = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the first character of a non-empty text. Overlong forms,
// surrogates and values above U+10FFFF are invalid, one byte at a time.
Decoded decode(std::string_view text);

// White space in Unicode's sense (tab, line feed, U+0085, U+00A0, the
// space separators, U+2028, U+2029 ...).
bool isSpace(char32_t rune);

// Graphic characters (letters, marks, numbers, punctuation, symbols) and
// U+0020. Controls, format characters, private use, unassigned code points
// and every space other than U+0020 are not printable.
bool isPrintable(char32_t rune);

// One step through a text: an ASCII byte, a whole valid character, or a
// single invalid byte.
struct Piece {
  std::string_view bytes;
  char32_t rune = 0;
  bool valid = false;
};

template <class Visit>
void forEachPiece(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const Decoded decoded = decode(text);
    visit(Piece{text.substr(0, decoded.size), decoded.rune, decoded.valid});
    text.remove_prefix(decoded.size);
  }
}

}  // namespace zovra::log::utf8
