// The tenant's e-mail provider: at most one, at a path without an id.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

class Management;

// Which members apply depends on the provider. The tenant never returns
// api_key, accessKeyId, secretAccessKey or smtp_pass.
#define OSSEL_EMAIL_CREDENTIALS_FIELDS(X)                                       \
  X(std::optional<std::string>, APIUser, "api_user", kOmitEmpty)                \
  X(std::optional<std::string>, APIKey, "api_key", kOmitEmpty)                  \
  X(std::optional<std::string>, AccessKeyID, "accessKeyId", kOmitEmpty)         \
  X(std::optional<std::string>, SecretAccessKey, "secretAccessKey", kOmitEmpty) \
  X(std::optional<std::string>, Region, "region", kOmitEmpty)                   \
  X(std::optional<std::string>, SMTPHost, "smtp_host", kOmitEmpty)              \
  X(std::optional<long long>, SMTPPort, "smtp_port", kOmitEmpty)                \
  X(std::optional<std::string>, SMTPUser, "smtp_user", kOmitEmpty)              \
  X(std::optional<std::string>, SMTPPass, "smtp_pass", kOmitEmpty)              \
  X(std::optional<std::string>, Domain, "domain", kOmitEmpty)

struct EmailCredentials {
  OSSEL_RECORD_BODY(EmailCredentials, OSSEL_EMAIL_CREDENTIALS_FIELDS)
};

#define OSSEL_EMAIL_FIELDS(X)                                                           \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                               \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty)                                \
  X(std::optional<std::string>, DefaultFromAddress, "default_from_address", kOmitEmpty) \
  X(std::optional<EmailCredentials>, Credentials, "credentials", kOmitEmpty)            \
  X(wire::AnyMap, Settings, "settings", kOmitEmpty)

struct Email {
  OSSEL_RECORD_BODY(Email, OSSEL_EMAIL_FIELDS)
};

class EmailManager {
 public:
  explicit EmailManager(const Management& management) : management_(management) {}

  // POST emails/provider; fills email from the answer.
  common::Status Create(Email& email) const;
  // GET emails/provider, asking for exactly the five members it manages.
  common::StatusOr<Email> Read() const;
  // PATCH emails/provider; fills email from the answer.
  common::Status Update(Email& email) const;
  common::Status Delete() const;

 private:
  const Management& management_;
};

}  // namespace management
