/*
 * Decodes UTF-8 one character at a time and classifies characters for the line formats' quoting.
 * isPrintable settles ASCII and the C1 controls itself. It then applies the space list, the sorted
 * invisible table and the noncharacter test, and leaves the rest to the C library.
 */
#include "backend/logger/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__GLIBC__)
#include <locale.h>
#include <wctype.h>
#endif

namespace zovra::log::utf8 {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Format characters and private-use areas: graphic-looking to the C
// library's print class, but invisible or meaningless in a log line.
constexpr std::array<Range, 24> invisible{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
}};

// The table must stay sorted by first: upper_bound finds the first range starting after rune, and
// only the range before it can hold rune.
bool inInvisible(char32_t rune) {
  auto after = std::upper_bound(invisible.begin(), invisible.end(), rune,
                                [](char32_t r, const Range& range) { return r < range.first; });
  return after != invisible.begin() && rune <= std::prev(after)->last;
}

// Matches the last two code points of every plane, such as U+FFFE, U+FFFF and U+1FFFE.
bool isNoncharacter(char32_t rune) { return (rune & 0xFFFE) == 0xFFFE; }

// Unassigned code points are the one class too large to list here; the C
// library's Unicode tables know them. Without a UTF-8 locale every assigned
// non-space character outside the lists above counts as printable.
bool libraryCallsPrintable(char32_t rune) {
#if defined(__GLIBC__)
  // The locale is made once; if it is unavailable, every remaining character counts as printable.
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8Locale != static_cast<locale_t>(nullptr)) {
    return iswprint_l(static_cast<wint_t>(rune), utf8Locale) != 0;
  }
#endif
  (void)rune;
  return true;
}

}  // namespace

Decoded decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t size = 0;
  char32_t rune = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, rune = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, rune = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, rune = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  // A sequence that runs past the end, or that is missing a continuation byte, is invalid with
  // size 1, so only the lead byte is skipped.
  if (text.size() < size) return {};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is valid. E0 80 80 builds 0, which
  // is below 0x800, so that overlong form is rejected.
  if (rune < smallest || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {};
  return {rune, size, true};
}

bool isSpace(char32_t rune) {
  switch (rune) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

bool isPrintable(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return false;
  // U+0020 counts as printable because ASCII returns here before the space test.
  if (rune < 0x7F) return true;
  if (isSpace(rune) || inInvisible(rune) || isNoncharacter(rune)) return false;
  return libraryCallsPrintable(rune);
}

}  // namespace zovra::log::utf8
