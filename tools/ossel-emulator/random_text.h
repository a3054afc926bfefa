// Unpredictable texts for identifiers, tokens and generated secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ossel_emulator {

// `length` characters drawn uniformly from [A-Za-z0-9] with a CSPRNG.
std::string RandomAlphanumeric(std::size_t length);

// `length` characters drawn uniformly from [A-Za-z0-9-_].
std::string RandomUrlSafe(std::size_t length);

// `length` lower-case hexadecimal digits.
std::string RandomHex(std::size_t length);

// The service's identifier style: a prefix followed by 16 random alphanumerics.
std::string NewId(std::string_view prefix);

}  // namespace ossel_emulator
