/*
 * Names temporary files, recognises those names again, and refuses directories where other users
 * could swap files. TemporaryPath and IsTemporarySuffix must agree on the format: a name the
 * second does not accept is never cleaned up by RemoveStaleTemporaryFiles.
 */
#include "state/private_files.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace cairn_lite {

namespace {

constexpr std::size_t kRandomHexDigits = 16;

bool AllOf(const std::string& text, std::size_t from, std::size_t to, const char* allowed) {
  // An empty range is refused, so a suffix that starts with the dot, without a PID, does not pass.
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (std::strchr(allowed, text[i]) == nullptr) return false;
  }
  return true;
}

std::uint64_t RandomBits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits)) return bits;
  // Without the kernel's generator the name is still unique to this run;
  // O_EXCL and O_NOFOLLOW keep a planted file from being used.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (static_cast<std::uint64_t>(::getpid()) << 32);
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

common::Status CheckDirectoryIsNotShared(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return common::Status::Error("cannot inspect the directory " + dir + ": " +
                                 std::strerror(errno));
  }
  // In a sticky directory only the owner of a file or of the directory, or root, may rename or
  // remove it. Mode 1777 therefore passes and 0777 is refused.
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return common::Status::Error(
        "the directory " + dir +
        " is writable by every user and not sticky, so anyone could replace the state or its "
        "lock; keep the state in a directory other users cannot write to");
  }
  return common::Status();
}

std::string TemporaryPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = RandomBits();
  std::string random(kRandomHexDigits, '0');
  // Takes the lowest four bits first, so bits ending in 0x1f give a text that starts with "f1"; 16
  // digits use up all 64 bits.
  for (auto& digit : random) {
    digit = kHex[bits & 0xf];
    bits >>= 4;
  }
  return path + ".tmp." + std::to_string(::getpid()) + "." + random;
}

bool IsTemporarySuffix(const std::string& suffix) {
  const auto dot = suffix.find('.');
  // "4711" passes as a PID alone and "4711.0123456789abcdef" in full, but "4711.abc" fails because
  // it has 3 digits after the dot.
  if (dot == std::string::npos) return AllOf(suffix, 0, suffix.size(), "0123456789");
  return AllOf(suffix, 0, dot, "0123456789") && suffix.size() - dot - 1 == kRandomHexDigits &&
         AllOf(suffix, dot + 1, suffix.size(), "0123456789abcdef");
}

}  // namespace cairn_lite
