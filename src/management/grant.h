// User grants: the consent a user gave an application for an API's scopes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_GRANT_FIELDS(X)                                     \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)             \
  X(std::optional<std::string>, ClientID, "clientID", kOmitEmpty) \
  X(std::optional<std::string>, UserID, "user_id", kAlways)       \
  X(std::optional<std::string>, Audience, "audience", kOmitEmpty) \
  X(wire::List<wire::Any>, Scope, "scope", kOmitEmpty)

struct Grant {
  OSSEL_RECORD_BODY(Grant, OSSEL_GRANT_FIELDS)
};

class GrantManager {
 public:
  explicit GrantManager(const Management& management) : management_(management) {}

  // Sends only the caller's options; the answer is a bare array.
  common::StatusOr<std::vector<Grant>> List(std::vector<ListOption> options = {}) const;

 private:
  const Management& management_;
};

}  // namespace management
