#include "random_text.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace ossel_emulator {

std::string RandomAlphanumeric(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above this bound are dropped so every character is equally likely.
  constexpr unsigned kBound = 256 - 256 % kAlphabet.size();
  std::string out;
  out.reserve(length);
  unsigned char buffer[64];
  while (out.size() < length) {
    if (RAND_bytes(buffer, sizeof buffer) != 1) {
      std::fprintf(stderr, "ossel-emulator: the random generator failed\n");
      std::abort();
    }
    for (unsigned char byte : buffer) {
      if (byte < kBound && out.size() < length) out.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return out;
}

std::string NewId(std::string_view prefix) { return std::string(prefix) + RandomAlphanumeric(16); }

}  // namespace ossel_emulator
