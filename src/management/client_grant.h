// Client grants: one application may ask for tokens of one API, with scopes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

// Scope is always sent: [] when empty, null when never set.
#define OSSEL_CLIENT_GRANT_FIELDS(X)                               \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)              \
  X(std::optional<std::string>, ClientID, "client_id", kOmitEmpty) \
  X(std::optional<std::string>, Audience, "audience", kOmitEmpty)  \
  X(std::optional<wire::List<wire::Any>>, Scope, "scope", kAlways)

struct ClientGrant {
  OSSEL_RECORD_BODY(ClientGrant, OSSEL_CLIENT_GRANT_FIELDS)
};

#define OSSEL_CLIENT_GRANT_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)                    \
  X(wire::List<ClientGrant>, ClientGrants, "client_grants", kOmitEmpty)

struct ClientGrantList {
  OSSEL_PAGE_RECORD_BODY(ClientGrantList, OSSEL_CLIENT_GRANT_LIST_FIELDS)
};

class ClientGrantManager {
 public:
  explicit ClientGrantManager(const Management& management) : management_(management) {}

  // Fills grant from the answer (the new ID among it).
  common::Status Create(ClientGrant& grant) const;
  // The service cannot read one grant: pages through List until the first
  // exact ID match, or answers 404 "Client grant not found".
  common::StatusOr<ClientGrant> Read(const std::string& id) const;
  common::Status Update(const std::string& id, ClientGrant& grant) const;
  common::Status Delete(const std::string& id) const;
  common::StatusOr<ClientGrantList> List(std::vector<ListOption> options = {}) const;

 private:
  const Management& management_;
};

}  // namespace management
