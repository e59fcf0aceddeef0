/*
 * Renders values for key=value lines. A text stays bare unless needsQuoting finds something that
 * would break the line; otherwise it is quoted with per-character escapes. Texts, errors and
 * header maps all go through that same path.
 */
#include "backend/logger/text_format.hpp"

#include <cstdio>

#include "backend/logger/float_format.hpp"
#include "backend/logger/overloaded.hpp"
#include "backend/logger/utf8.hpp"

namespace zovra::log {

namespace {

const char* namedEscape(char32_t rune) {
  switch (rune) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: return nullptr;
  }
}

void appendCodeEscape(std::string& out, const char* format, unsigned long code) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, format, code);
  out += escaped;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  utf8::forEachPiece(text, [&](const utf8::Piece& piece) {
    // An invalid byte is shown as its own hex, so 0xFF becomes \xff, and the walk moves on by one
    // byte.
    if (!piece.valid) {
      appendCodeEscape(out, "\\x%02lx", static_cast<unsigned char>(piece.bytes.front()));
    } else if (const char* escape = namedEscape(piece.rune)) {
      out += escape;
    } else if (utf8::isPrintable(piece.rune)) {
      out += piece.bytes;
    } else if (piece.rune < 0x80) {
      appendCodeEscape(out, "\\x%02lx", piece.rune);
    } else if (piece.rune < 0x10000) {
      appendCodeEscape(out, "\\u%04lx", piece.rune);
    } else {
      appendCodeEscape(out, "\\U%08lx", piece.rune);
    }
  });
  out += '"';
}

// std::map keeps names sorted, so {B:[], A:[1 2]} gives map[A:[1 2] B:[]], whose spaces then force
// quoting in appendTextValue.
std::string headerMapText(const HeaderMap& headers) {
  std::string text = "map[";
  bool firstName = true;
  for (const auto& [name, values] : headers) {
    if (!firstName) text += ' ';
    firstName = false;
    text += name;
    text += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ' ';
      text += values[i];
    }
    text += ']';
  }
  return text + "]";
}

}  // namespace

bool needsQuoting(std::string_view text) {
  // Empty text starts out as needing quotes, so it shows as "" after the =.
  bool quote = text.empty();
  utf8::forEachPiece(text, [&](const utf8::Piece& piece) {
    quote = quote || !piece.valid || piece.rune == '=' || piece.rune == '"' || utf8::isSpace(piece.rune) ||
            !utf8::isPrintable(piece.rune);
  });
  return quote;
}

void appendTextString(std::string& out, std::string_view text) {
  if (needsQuoting(text)) {
    appendQuoted(out, text);
  } else {
    out += text;
  }
}

void appendTextValue(std::string& out, const Value& value) {
  std::visit(Overloaded{
                 [&](const std::string& text) { appendTextString(out, text); },
                 [&](std::int64_t number) { out += std::to_string(number); },
                 [&](bool flag) { out += flag ? "true" : "false"; },
                 [&](double number) { out += formatFloatText(number); },
                 [&](const zovra::Error& error) { appendTextString(out, error.what()); },
                 [&](const HeaderMap& headers) { appendTextString(out, headerMapText(headers)); },
             },
             value);
}

}  // namespace zovra::log
