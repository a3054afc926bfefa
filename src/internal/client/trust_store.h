// Which certificate authorities the HTTPS transport trusts: the system store,
// plus SSL_CERT_FILE (a PEM bundle) and SSL_CERT_DIR when they are set.
#pragma once

#include <optional>
#include <string>

namespace internal::client {

struct TrustStore {
  // PEM text to hand to the TLS library in place of its default file; empty
  // when SSL_CERT_FILE is unset, so the library's default bundle applies.
  std::string pem_bundle;
  // A directory of hashed certificates, when SSL_CERT_DIR is set.
  std::optional<std::string> directory;
};

// Reads the environment and the system bundle once per call.
TrustStore LoadTrustStore();

}  // namespace internal::client
