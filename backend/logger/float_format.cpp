/*
 * Formats doubles in two ways. Both start from the shortest round-trip scientific digits, split
 * into a sign, a digit string and a decimal exponent, and then write them out plainly or in
 * exponent form.
 */
#include "backend/logger/float_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zovra::log {

namespace {

// value = (negative ? -1 : 1) * d0.d1d2... * 10^exponent
struct ShortestDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// For example, 1500000.0 becomes "1.5e+06", which splits into digits "15" and exponent 6.
ShortestDecimal shortestDecimal(double value) {
  std::array<char, 64> buffer{};
  // Without a precision, to_chars gives the shortest round-trip digits.
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific).ptr;
  std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  ShortestDecimal decimal;
  if (text.front() == '-') {
    decimal.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') decimal.digits.push_back(c);
  }
  auto exponentText = text.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), decimal.exponent);
  return decimal;
}

// Three layouts: 0.00123 has digits "123" and exponent -3, giving "0." then two zeros then "123".
// 1500000 gives "15" followed by five zeros. 12.5 has digits "125" and exponent 1, giving "12.5".
std::string plainNotation(const ShortestDecimal& d) {
  std::string out = d.negative ? "-" : "";
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent >= count - 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent - count + 1), '0');
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.exponent) + 1);
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.exponent) + 1);
  }
  return out;
}

// The exponent is zero-padded to the minimum width. With width 2, 1.5e6 gives "1.5e+06". With
// width 1, 1e-7 gives "1e-7".
std::string exponentNotation(const ShortestDecimal& d, int minExponentDigits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.front();
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  const std::string magnitude = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(magnitude.size()) < minExponentDigits) {
    out.append(static_cast<std::size_t>(minExponentDigits) - magnitude.size(), '0');
  }
  out += magnitude;
  return out;
}

const char* nonFiniteName(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

}  // namespace

std::string formatFloatJSON(double value) {
  if (!std::isfinite(value)) return std::string("\"") + nonFiniteName(value) + "\"";
  const auto decimal = shortestDecimal(value);
  const double magnitude = std::fabs(value);
  // Zero is kept out of the magnitude test, so it is written plainly as "0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) return exponentNotation(decimal, 1);
  return plainNotation(decimal);
}

std::string formatFloatText(double value) {
  if (!std::isfinite(value)) return nonFiniteName(value);
  const auto decimal = shortestDecimal(value);
  // The test uses the decimal exponent, so 0.0001 stays "0.0001" while 0.00001 becomes "1e-05".
  if (value != 0 && (decimal.exponent < -4 || decimal.exponent > 5)) return exponentNotation(decimal, 2);
  return plainNotation(decimal);
}

}  // namespace zovra::log
