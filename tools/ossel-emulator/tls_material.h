// A certificate authority made at start-up and a localhost server certificate signed by it.
#pragma once

#include <string>

#include "common/status.h"

namespace ossel_emulator {

struct TlsFiles {
  std::string ca_path;           // ca.pem: what clients trust
  std::string server_cert_path;  // server.pem
  std::string server_key_path;   // server-key.pem, mode 0600
};

// Generates fresh EC P-256 keys and writes the three PEM files into `dir`. The CA key
// is never written, so nothing else can be signed with it once we exit.
common::StatusOr<TlsFiles> WriteFreshTlsMaterial(const std::string& dir);

// Writes `content` to `path` with `mode`, replacing any file there (symlinks are refused).
common::Status WriteFileWithMode(const std::string& path, const std::string& content,
                                 unsigned mode);

}  // namespace ossel_emulator
