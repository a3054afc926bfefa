// Revoked tokens: the tenant's list of token IDs it no longer accepts.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_BLACKLIST_TOKEN_FIELDS(X)       \
  X(std::string, Audience, "aud", kOmitEmpty) \
  X(std::string, JTI, "jti", kOmitEmpty)

struct BlacklistToken {
  OSSEL_RECORD_BODY(BlacklistToken, OSSEL_BLACKLIST_TOKEN_FIELDS)
};

class BlacklistManager {
 public:
  explicit BlacklistManager(const Management& management) : management_(management) {}

  common::StatusOr<std::vector<BlacklistToken>> List(std::vector<ListOption> options = {}) const;
  // Fills token from the answer.
  common::Status Create(BlacklistToken& token) const;

 private:
  const Management& management_;
};

}  // namespace management
