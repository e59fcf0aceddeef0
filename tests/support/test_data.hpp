#pragma once

// Payloads for test servers and manifests.

#include <cstddef>
#include <string>
#include <string_view>

namespace zovra::testing {

// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// n pseudo-random bytes, the same for the same seed.
std::string randomBytes(std::size_t n, unsigned seed = 7);

}  // namespace zovra::testing
