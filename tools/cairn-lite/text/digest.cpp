/*
 * Computes digests through function pointers looked up in a libcrypto loaded at run time; the
 * OpenSSL headers supply only types and constants. The first RawDigest call runs Open, and its
 * outcome, pointers or error, serves every later call. HexOf needs no library.
 */
#include "text/digest.h"

#include <dlfcn.h>
#include <openssl/evp.h>

namespace cairn_lite {
namespace {

constexpr char kSoname[] = "libcrypto.so.3";

struct Crypto {
  // decltype does not evaluate its operand, so naming the function here takes its exact signature
  // without needing the symbol at link time.
  decltype(&::EVP_Digest) digest = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha1) sha1 = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  common::Status status;
};

// Adds each absent name to `missing`, so one error can list them all, as in "EVP_md5, EVP_sha1".
template <typename Function>
void Resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (slot == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
}

Crypto Open() {
  Crypto c;
  // Never closed: the digests it hands out live as long as the library.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    c.status = common::Status::Error(std::string("hashing needs libcrypto (") + kSoname +
                                     "): " + (why ? why : "unknown"));
    return c;
  }
  std::string missing;
  Resolve(handle, "EVP_Digest", c.digest, missing);
  Resolve(handle, "EVP_md5", c.md5, missing);
  Resolve(handle, "EVP_sha1", c.sha1, missing);
  Resolve(handle, "EVP_sha256", c.sha256, missing);
  if (!missing.empty()) {
    c.status = common::Status::Error(std::string(kSoname) + " lacks " + missing);
  }
  return c;
}

}  // namespace

common::StatusOr<std::string> RawDigest(DigestKind kind, std::string_view bytes) {
  // Initialised once even when threads race here; a failed load is kept too and not tried again.
  static const Crypto crypto = Open();
  if (!crypto.status.ok()) return crypto.status;
  const EVP_MD* md = kind == DigestKind::kMd5    ? crypto.md5()
                     : kind == DigestKind::kSha1 ? crypto.sha1()
                                                 : crypto.sha256();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (crypto.digest(bytes.data(), bytes.size(), d, &n, md, nullptr) != 1) {
    return common::Status::Error("libcrypto could not compute a digest");
  }
  // The length is passed because a digest may hold zero bytes; n is 16 for MD5, 20 for SHA-1 and
  // 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(d), n);
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Unsigned, so the shift yields an index from 0 to 15 for bytes above 0x7f too.
    const auto b = static_cast<unsigned char>(ch);
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace cairn_lite
