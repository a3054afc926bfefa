#include "random_text.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace ossel_emulator {
namespace {

// A test tenant without randomness would hand out guessable secrets: stop instead.
void FillRandom(unsigned char* bytes, std::size_t count) {
  if (RAND_bytes(bytes, static_cast<int>(count)) != 1) {
    std::fprintf(stderr, "ossel-emulator: the random generator failed\n");
    std::abort();
  }
}

}  // namespace

std::string RandomAlphanumeric(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes at or above this bound are dropped so every character is equally likely.
  constexpr unsigned kBound = 256 - 256 % kAlphabet.size();
  std::string out;
  out.reserve(length);
  unsigned char buffer[64];
  while (out.size() < length) {
    FillRandom(buffer, sizeof buffer);
    for (unsigned char byte : buffer) {
      if (byte < kBound && out.size() < length) out.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return out;
}

std::string RandomUrlSafe(std::size_t length) {
  // 64 characters, so six random bits pick one without bias.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes(length, '\0');
  FillRandom(reinterpret_cast<unsigned char*>(bytes.data()), length);
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 0x3F];
  return bytes;
}

std::string RandomHex(std::size_t length) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string bytes((length + 1) / 2, '\0');
  FillRandom(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  out.resize(length);
  return out;
}

std::string NewId(std::string_view prefix) { return std::string(prefix) + RandomAlphanumeric(16); }

}  // namespace ossel_emulator
