/*
 * Makes deterministic test payloads: a hexadecimal SHA-256 digest computed with OpenSSL, and
 * seeded pseudo-random bytes.
 */
#include "tests/support/test_data.hpp"

#include <openssl/sha.h>

#include <random>

namespace zovra::testing {

std::string sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    // High nibble first: a byte 0xa5 becomes "a5".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  // std::mt19937 is fully specified by the standard, so a seed gives the same bytes on every
  // platform; only the low 8 bits of each output are kept.
  for (auto& c : bytes) c = static_cast<char>(gen() & 0xff);
  return bytes;
}

}  // namespace zovra::testing
