// Hashes through libcrypto, opened when something is first hashed rather
// than when the process starts: only saved plans and the hash functions of
// expressions need it, and loading it cost every command over a megabyte.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace cairn_lite {

enum class DigestKind { kMd5, kSha1, kSha256 };

// The digest's raw bytes; an error names the library where it cannot be
// loaded.
common::StatusOr<std::string> RawDigest(DigestKind kind, std::string_view bytes);

// Lower-case hexadecimal of `bytes`.
std::string HexOf(std::string_view bytes);

}  // namespace cairn_lite
