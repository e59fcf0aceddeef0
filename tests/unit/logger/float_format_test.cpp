#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "backend/logger/float_format.hpp"

namespace zovra::log {
namespace {

struct FloatCase {
  double value;
  std::string json;
  std::string text;
};

// JSON switches to exponents outside [1e-6, 1e21) and leaves the exponent
// unpadded; the text line switches outside decimal exponents -4..5 and pads
// the exponent to two digits.
const FloatCase floatCases[] = {
    {0, "0", "0"},
    {-0.0, "-0", "-0"},
    {0.5, "0.5", "0.5"},
    {-2.5, "-2.5", "-2.5"},
    {100, "100", "100"},
    {123456, "123456", "123456"},
    {999999, "999999", "999999"},
    {1e6, "1000000", "1e+06"},
    {1.5e6, "1500000", "1.5e+06"},
    {1234567.25, "1234567.25", "1.23456725e+06"},
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {0.0001, "0.0001", "0.0001"},
    {0.00001, "0.00001", "1e-05"},
    {1e-6, "0.000001", "1e-06"},
    {9.5367431640625e-07, "9.5367431640625e-7", "9.5367431640625e-07"},
    {1e-7, "1e-7", "1e-07"},
    {-1e-7, "-1e-7", "-1e-07"},
    {1e20, "100000000000000000000", "1e+20"},
    {1e21, "1e+21", "1e+21"},
    {1.5e21, "1.5e+21", "1.5e+21"},
    {1e100, "1e+100", "1e+100"},
    {5e-324, "5e-324", "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
    // JSON has no literal for these; a bare NaN would break the line.
    {std::numeric_limits<double>::quiet_NaN(), "\"NaN\"", "NaN"},
    {std::numeric_limits<double>::infinity(), "\"+Inf\"", "+Inf"},
    {-std::numeric_limits<double>::infinity(), "\"-Inf\"", "-Inf"},
};

class FloatFormat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormat, WritesShortestRoundTripInEachOutputsNotation) {
  EXPECT_EQ(formatFloatJSON(GetParam().value), GetParam().json);
  EXPECT_EQ(formatFloatText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloatFormat, ::testing::ValuesIn(floatCases));

}  // namespace
}  // namespace zovra::log
