// Which certificate authorities the HTTPS transport trusts: the system store,
// plus SSL_CERT_FILE (a PEM bundle) and SSL_CERT_DIR (hashed directories)
// when they are set. One X509_STORE serves every connection of a transport.
// It is built at the first connection, so no connection loads a bundle of its
// own; the system certificates come from the hashed directory when there is
// one (looked up by name, as needed), else from the bundle, parsed once.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace transport {

struct TrustSources {
  std::optional<std::string> cert_file;  // SSL_CERT_FILE
  std::optional<std::string> cert_dir;   // SSL_CERT_DIR; ":" separates several
  std::string system_dir;                // hashed system directory; "" when there is none
  std::string system_bundle;             // read only when there is no system_dir
};

class TrustStore {
 public:
  // The environment's sources and the system's.
  static common::StatusOr<std::shared_ptr<TrustStore>> FromEnvironment();
  // Reads cert_file now, so that a missing file or one without a PEM
  // certificate is an error here rather than a refused connection later.
  static common::StatusOr<std::shared_ptr<TrustStore>> From(TrustSources sources);

  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Makes a connection's SSL_CTX use the shared store; false when it cannot
  // be built, and the connection then fails.
  bool InstallInto(SSL_CTX* ctx);

  const TrustSources& sources() const { return sources_; }

 private:
  explicit TrustStore(TrustSources sources) : sources_(std::move(sources)) {}
  X509_STORE* Build() const;

  TrustSources sources_;
  std::vector<X509*> file_certificates_;  // parsed from cert_file
  std::once_flag built_;
  X509_STORE* store_ = nullptr;
};

// A directory that holds OpenSSL's hashed names ("5ad8a5d6.0").
bool IsHashedCertificateDirectory(const std::string& path);

}  // namespace transport
