#pragma once

// Floating-point values in the two line formats. Both write the shortest
// decimal that reads back as the same double; they differ in when they
// switch to exponent notation.

#include <string>

namespace zovra::log {

// Plain for magnitudes in [1e-6, 1e21), otherwise exponent notation with an
// unpadded exponent: 1e-7, 1.5e+21. JSON has no NaN or infinity, so those
// are written as the strings "NaN", "+Inf" and "-Inf" to keep the line valid.
std::string formatFloatJSON(double value);

// Plain when the decimal exponent is from -4 to 5, otherwise exponent
// notation with at least two exponent digits: 1.5e+06, 9.5367431640625e-07.
// NaN and infinities as NaN, +Inf, -Inf.
std::string formatFloatText(double value);

}  // namespace zovra::log
