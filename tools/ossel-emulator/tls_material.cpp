/*
 * Makes a short-lived certificate authority and a localhost server certificate in memory, then
 * saves them as PEM files. WriteFreshTlsMaterial drives the work: two keys, the authority's
 * certificate, the server's certificate signed with the authority's key, the PEM text and finally
 * the files. NewCert fills the fields common to both certificates; the caller then adds issuer,
 * extensions and signature, with the signature last because it covers the rest. Helpers report
 * failure as null, false or empty text, which the caller turns into a status.
 */
#include "tls_material.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace ossel_emulator {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

common::Status TlsError(const std::string& what) {
  return common::Status::Error("ossel-emulator: cannot " + what);
}

KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some values are worked out from this context: 'hash' is computed from the subject's public
  // key, and 'keyid:always' copies the key identifier out of the issuer's certificate. The subject
  // needs its key, and the issuer its identifier, before such a call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores its own copy, so the extension is freed here whether or not adding it
  // worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `common_name`, valid from an hour ago for 30 days.
CertPtr NewCert(EVP_PKEY* key, const char* common_name) {
  CertPtr cert(X509_new(), X509_free);
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return CertPtr(nullptr, X509_free);
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return CertPtr(nullptr, X509_free);
  serial_bytes[0] &= 0x7f;  // keep the serial positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  bool ok = serial && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
       X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) &&
       X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("ossel-emulator"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                  0) == 1;
  if (!ok) return CertPtr(nullptr, X509_free);
  return cert;
}

std::string KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and go away with it on return, so the string must take a copy.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string CertPem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

common::Status WriteFileWithMode(const std::string& path, const std::string& content,
                                 unsigned mode) {
  // O_NOFOLLOW fails the open when the last part of the path is a symlink. The umask may clear
  // bits of the mode given here, which the fchmod below puts back.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return TlsError("write " + path + ": " + std::strerror(errno));
  // An existing file keeps its old mode through open(); set ours before writing.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  std::size_t done = 0;
  // A write may take only part of the data: of 1000 bytes, a first write of 600 leaves done at 600
  // and the next asks for 400. An interrupted call is repeated with nothing counted.
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  int saved = errno;
  // close stands left of && so that the descriptor is released even after a failed write; the
  // other way round, short-circuiting would skip it.
  ok = (::close(fd) == 0) && ok;
  if (!ok) return TlsError("write " + path + ": " + std::strerror(saved));
  return {};
}

common::StatusOr<TlsFiles> WriteFreshTlsMaterial(const std::string& dir) {
  KeyPtr ca_key = NewKey();
  KeyPtr server_key = NewKey();
  if (!ca_key || !server_key) return TlsError("generate EC keys");

  CertPtr ca = NewCert(ca_key.get(), "ossel-emulator local CA");
  // The authority is its own issuer. With pathlen:0 it may sign end certificates but no further
  // authority, and its subject key identifier is what the server certificate's 'keyid:always'
  // refers to.
  if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) <= 0) {
    return TlsError("make the certificate authority");
  }

  CertPtr server = NewCert(server_key.get(), "localhost");
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
      !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) <= 0) {
    return TlsError("make the server certificate");
  }

  TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  std::string key_pem = KeyPem(server_key.get());
  std::string ca_pem = CertPem(ca.get());
  std::string server_pem = CertPem(server.get());
  // All three texts are ready before the first file is opened, so an encoding failure leaves the
  // directory as it was.
  if (key_pem.empty() || ca_pem.empty() || server_pem.empty()) return TlsError("encode PEM");
  if (auto s = WriteFileWithMode(files.server_key_path, key_pem, 0600); !s.ok()) return s;
  if (auto s = WriteFileWithMode(files.ca_path, ca_pem, 0644); !s.ok()) return s;
  if (auto s = WriteFileWithMode(files.server_cert_path, server_pem, 0644); !s.ok()) return s;
  return files;
}

}  // namespace ossel_emulator
