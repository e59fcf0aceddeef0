/*
 * Writes strings, payload values, payloads and nlohmann JSON trees as JSON text for a page script.
 * Every writer appends to a caller's string. appendScriptString does all the text escaping and is
 * used for object keys as well as string values, while appendInteger and appendFloating keep the
 * two number kinds apart. The script* functions wrap the append forms in a fresh string, and
 * payloadToJson builds a JSON object from the same payload.
 */
#include "shell/core/script_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Length of the valid UTF-8 sequence at the start of text, 0 if invalid.
std::size_t validSequenceLength(std::string_view text, std::uint32_t& codePoint) {
  // The caller passes a non-empty view; the lead byte fixes the sequence length, its payload bits
  // and the smallest code point that length may encode.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // Example: 0xC3 0xA9 starts with 0xC3 & 0x1F = 0x03, the loop adds 0xA9 & 0x3F = 0x29, giving
    // (0x03 << 6) | 0x29 = U+00E9, length 2, above the minimum 0x80.
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    // A lone continuation byte (10xxxxxx) or a lead of 0xF8 and up starts no sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Every byte after the lead must have the form 10xxxxxx.
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

// The auto parameter makes this a template for both int64_t and uint64_t; 32 characters hold any
// 64-bit value with its sign.
void appendInteger(std::string& out, auto value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void appendFloating(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";  // JSON has no spelling for them
    return;
  }
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

void appendScriptString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '<': case '>': case '&':
        appendUnicodeEscape(out, static_cast<unsigned char>(c));
        ++i;
        continue;
      default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // This catches the control bytes the switch above did not handle, such as 0x00 or 0x1B, plus
    // DEL.
    if (byte < 0x20 || byte == 0x7F) {
      appendUnicodeEscape(out, byte);
      ++i;
      continue;
    }
    std::uint32_t codePoint = 0;
    const std::size_t length = validSequenceLength(text.substr(i), codePoint);
    // Only one byte is skipped, so a valid sequence that follows a stray byte is still kept.
    if (length == 0) {
      appendUnicodeEscape(out, 0xFFFD);
      ++i;
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      appendUnicodeEscape(out, codePoint);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

// Any Value alternative other than std::string and double goes through appendInteger, so each of
// those alternatives has to be a type that std::to_chars accepts.
void appendScriptValue(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          appendScriptString(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          appendFloating(out, v);
        } else {
          appendInteger(out, v);
        }
      },
      value);
}

namespace {
// {"key":value,...} over any sequence of key/value pairs.
template <class Members, class WriteValue>
void appendObject(std::string& out, const Members& members, WriteValue writeValue) {
  // Members are written in the container's iteration order, with no check for duplicate keys, and
  // every key is escaped like any other string.
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    appendScriptString(out, key);
    out += ':';
    writeValue(value);
  }
  out += '}';
}
}  // namespace

void appendScriptPayload(std::string& out, const Payload& payload) {
  appendObject(out, payload, [&out](const Value& value) { appendScriptValue(out, value); });
}

// Recurses once per level of nesting in arrays and objects. Integer, unsigned and float numbers
// keep separate paths, so 2 stays "2" and 2.0 becomes "2.0".
void appendScriptJson(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // A discarded value, which nlohmann leaves behind after a rejected parse, is written as null.
    case Type::discarded:
      out += "null";
      break;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Type::number_integer:
      appendInteger(out, value.get<std::int64_t>());
      break;
    case Type::number_unsigned:
      appendInteger(out, value.get<std::uint64_t>());
      break;
    case Type::number_float:
      appendFloating(out, value.get<double>());
      break;
    case Type::string:
      // get_ref reads the stored string without copying it.
      appendScriptString(out, value.get_ref<const std::string&>());
      break;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        appendScriptJson(out, element);
      }
      out += ']';
      break;
    }
    case Type::object:
      appendObject(out, value.get_ref<const nlohmann::json::object_t&>(),
                   [&out](const nlohmann::json& element) { appendScriptJson(out, element); });
      break;
    case Type::binary:
      out += "null";  // never produced by a bound method; nothing sensible to show
      break;
  }
}

// These convenience forms start from an empty string and return what the matching append writer
// produced.
std::string scriptString(std::string_view text) {
  std::string out;
  appendScriptString(out, text);
  return out;
}

std::string scriptPayload(const Payload& payload) {
  std::string out;
  appendScriptPayload(out, payload);
  return out;
}

std::string scriptJson(const nlohmann::json& value) {
  std::string out;
  appendScriptJson(out, value);
  return out;
}

// Each alternative is assigned as it is, so a double stays a float in the JSON value; if a key is
// repeated, the later value replaces the earlier one.
nlohmann::json payloadToJson(const Payload& payload) {
  auto object = nlohmann::json::object();
  for (const auto& [key, value] : payload) {
    std::visit([&](const auto& v) { object[key] = v; }, value);
  }
  return object;
}

}  // namespace shell
