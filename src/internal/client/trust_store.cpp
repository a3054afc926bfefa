/*
 * Gathers the certificate settings from the environment. With SSL_CERT_FILE set, the system bundle
 * and that file are joined into one PEM text; otherwise the text stays empty and only the
 * directory may be set.
 */
#include "internal/client/trust_store.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace internal::client {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, not as an error.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string SystemBundlePath() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && info->cainfo != nullptr && *info->cainfo != '\0') return info->cainfo;
  return "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace

TrustStore LoadTrustStore() {
  TrustStore store;
  if (auto extra = Env("SSL_CERT_FILE")) {
    // A CA file given to libcurl replaces its default bundle, so keep both.
    store.pem_bundle = ReadFile(SystemBundlePath());
    // Keeps the last END line of the system bundle from running into the first BEGIN line of the
    // extra file.
    if (!store.pem_bundle.empty() && store.pem_bundle.back() != '\n') store.pem_bundle += '\n';
    store.pem_bundle += ReadFile(*extra);
  }
  store.directory = Env("SSL_CERT_DIR");
  return store;
}

}  // namespace internal::client
