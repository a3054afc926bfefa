/*
 * Decides which certificates TLS connections trust and puts them into an SSL_CTX. FromEnvironment
 * gathers the system locations and the two SSL_CERT variables, and From reads the certificate file
 * at once, so a bad one is reported before any connection. The X509_STORE itself is built on the
 * first InstallInto and then shared by all later ones. The variables add to the system store; they
 * do not replace it.
 */
#include "transport/trust_store.h"

#include "transport/curl_library.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace transport {
namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to an empty text counts as not set.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Matches the names OpenSSL looks up in a certificate directory: eight hex digits, a dot and a
// decimal number, as in "1a2b3c4d.0". The revocation-list form "1a2b3c4d.r0" fails on the 'r'.
bool IsHashedName(const std::string& name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i == 8) continue;
    if (i < 8 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  return true;
}

std::string FirstExisting(std::initializer_list<const char*> paths) {
  std::error_code error;
  for (const char* path : paths) {
    // Null entries are skipped because libcurl may report no path. The error_code overload turns a
    // failed lookup into "not there" instead of an exception.
    if (path != nullptr && *path != '\0' && std::filesystem::exists(path, error)) return path;
  }
  return {};
}

TrustSources SystemSources() {
  // libcurl's own idea of the system store, when it can be loaded.
  auto curl = LoadCurl();
  const curl_version_info_data* info = curl.ok() ? (*curl)->version_info(CURLVERSION_NOW) : nullptr;
  TrustSources sources;
  for (const char* dir : {info != nullptr ? info->capath : nullptr, X509_get_default_cert_dir()}) {
    // OpenSSL finds certificates in a directory only by their hashed names, so a directory without
    // any would look usable and yield nothing.
    if (dir != nullptr && IsHashedCertificateDirectory(dir)) {
      sources.system_dir = dir;
      break;
    }
  }
  sources.system_bundle =
      FirstExisting({info != nullptr ? info->cainfo : nullptr, X509_get_default_cert_file(),
                     "/etc/ssl/certs/ca-certificates.crt"});
  return sources;
}

common::Status CertFileError(const std::string& path, const std::string& what) {
  return common::Status::Error("SSL_CERT_FILE names \"" + path + "\", which " + what,
                               common::ErrorKind::kInvalidArgument);
}

// Every certificate of a PEM file; an error when it cannot be read or holds none.
common::StatusOr<std::vector<X509*>> ReadPemCertificates(const std::string& path) {
  std::error_code error;
  // Tested first because fopen can succeed on a directory and fail only when it is read, which
  // would give a misleading message.
  if (std::filesystem::is_directory(path, error)) return CertFileError(path, "is a directory");
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return CertFileError(path, std::string("cannot be read: ") + std::strerror(errno));
  // BIO_CLOSE hands the file to the BIO, so BIO_free closes it too; only when no BIO was made must
  // it be closed by hand.
  BIO* bio = BIO_new_fp(file, BIO_CLOSE);
  if (bio == nullptr) {
    std::fclose(file);
    return CertFileError(path, "cannot be read");
  }
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // Reading PEM can leave entries in the thread's OpenSSL error queue, where a later TLS call
  // could mistake them for its own.
  ERR_clear_error();
  std::vector<X509*> certificates;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    // Entries may hold a key or a revocation list instead of a certificate. The extra reference
    // keeps the certificate alive after the list is freed; the caller has to release it.
    if (info->x509 != nullptr && X509_up_ref(info->x509) == 1) certificates.push_back(info->x509);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (certificates.empty()) return CertFileError(path, "holds no PEM certificate");
  return certificates;
}

// Registers the directories without reading them: OpenSSL opens a file when a verification asks
// for its hash. The text may name several directories, separated by colons on Unix.
bool AddDirectories(X509_STORE* store, const std::string& dirs) {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  return lookup != nullptr && X509_LOOKUP_add_dir(lookup, dirs.c_str(), X509_FILETYPE_PEM) == 1;
}

}  // namespace

// One hashed name is enough. A directory that is missing or cannot be read gives false.
bool IsHashedCertificateDirectory(const std::string& path) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    if (IsHashedName(it->path().filename().string())) return true;
  }
  return false;
}

common::StatusOr<std::shared_ptr<TrustStore>> TrustStore::FromEnvironment() {
  TrustSources sources = SystemSources();
  sources.cert_file = Env("SSL_CERT_FILE");
  sources.cert_dir = Env("SSL_CERT_DIR");
  return From(std::move(sources));
}

common::StatusOr<std::shared_ptr<TrustStore>> TrustStore::From(TrustSources sources) {
  std::shared_ptr<TrustStore> trust(new TrustStore(std::move(sources)));
  if (const auto& file = trust->sources_.cert_file) {
    auto certificates = ReadPemCertificates(*file);
    if (!certificates.ok()) return certificates.status();
    // The references pass to the TrustStore, whose destructor releases them.
    trust->file_certificates_ = std::move(*certificates);
  }
  return trust;
}

TrustStore::~TrustStore() {
  // Null when no store was ever built, which X509_STORE_free accepts.
  X509_STORE_free(store_);
  for (X509* certificate : file_certificates_) X509_free(certificate);
}

// Returns a new store owned by the caller, or null when a step failed; a half-filled store is
// freed, not returned.
X509_STORE* TrustStore::Build() const {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  bool ok = true;
  // The directory wins over the bundle, and only one of them is used. With neither, the store
  // holds just what the variables name.
  if (!sources_.system_dir.empty()) {
    ok = AddDirectories(store, sources_.system_dir);
  } else if (!sources_.system_bundle.empty()) {
    ok = X509_STORE_load_file(store, sources_.system_bundle.c_str()) == 1;
  }
  for (X509* certificate : file_certificates_) {
    // A certificate that is also in the system bundle is no error.
    ok = ok && (X509_STORE_add_cert(store, certificate) == 1 ||
                ERR_GET_REASON(ERR_peek_last_error()) == X509_R_CERT_ALREADY_IN_HASH_TABLE);
  }
  if (ok && sources_.cert_dir) ok = AddDirectories(store, *sources_.cert_dir);
  ERR_clear_error();
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  // The checks libcurl sets on a store of its own, so that trust is decided
  // exactly as before.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

bool TrustStore::InstallInto(SSL_CTX* ctx) {
  // Concurrent first calls wait for a single build. A failed build is not tried again: store_
  // stays null and each later call returns false with the context untouched.
  std::call_once(built_, [this] { store_ = Build(); });
  if (store_ == nullptr) return false;
  SSL_CTX_set1_cert_store(ctx, store_);  // takes a reference of its own
  return true;
}

}  // namespace transport
