// Client grants: one application may ask for tokens of one API, with scopes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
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

class ClientGrantManager : public CrudManager<ClientGrant, ClientGrantList> {
 public:
  explicit ClientGrantManager(const Management& management)
      : CrudManager(management, "client-grants") {}

  // The service cannot read one grant: pages through List until the first
  // exact ID match, or answers 404 "Client grant not found". Hides the
  // base's GET of client-grants/{id}, which the service does not offer.
  common::StatusOr<ClientGrant> Read(const std::string& id) const;
  // The same answer from one filtered listing, when the grant's application
  // and API are known: those two name at most one grant.
  common::StatusOr<ClientGrant> Read(const std::string& id, const std::string& client_id,
                                     const std::string& audience) const;
  // The grants of one application for one API (the service's filters).
  common::StatusOr<std::vector<ClientGrant>> ListFor(const std::string& client_id,
                                                     const std::string& audience) const;
};

}  // namespace management
