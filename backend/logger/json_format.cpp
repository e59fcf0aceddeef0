#include "backend/logger/json_format.hpp"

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
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    // JSON allows these two characters unescaped, but escaping them keeps the line intact for
    // readers that treat them as line breaks.
    case 0x2028: return "\\u2028";
    case 0x2029: return "\\u2029";
    default: return nullptr;
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  utf8::forEachPiece(text, [&](const utf8::Piece& piece) {
    if (!piece.valid) {
      out += "\\ufffd";
    } else if (const char* escape = namedEscape(piece.rune)) {
      out += escape;
    } else if (piece.rune < 0x20) {
      // Eight bytes hold a backslash, "u", four hex digits and the terminating NUL.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(piece.rune));
      out += escaped;
    } else {
      out += piece.bytes;
    }
  });
  out += '"';
}

void appendJSONValue(std::string& out, const Value& value) {
  std::visit(Overloaded{
                 [&](const std::string& text) { appendJSONString(out, text); },
                 [&](std::int64_t number) { out += std::to_string(number); },
                 [&](bool flag) { out += flag ? "true" : "false"; },
                 [&](double number) { out += formatFloatJSON(number); },
                 [&](const zovra::Error& error) { appendJSONString(out, error.what()); },
                 [&](const HeaderMap& headers) {
                   // A header map becomes an object of string arrays, such as
                   // {"Accept":["a","b"]}.
                   out += '{';
                   bool firstName = true;
                   for (const auto& [name, values] : headers) {
                     if (!firstName) out += ',';
                     firstName = false;
                     appendJSONString(out, name);
                     out += ":[";
                     for (std::size_t i = 0; i < values.size(); ++i) {
                       if (i > 0) out += ',';
                       appendJSONString(out, values[i]);
                     }
                     out += ']';
                   }
                   out += '}';
                 },
             },
             value);
}

}  // namespace zovra::log
