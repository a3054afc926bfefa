// Organizations: the business customers of a tenant, each with its own
// branding, the connections its people sign in with and its members.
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

// display_name goes out even when empty; branding goes out as null to clear
// it; metadata is merged by the tenant key by key, a null value removing one.
#define OSSEL_ORGANIZATION_FIELDS(X)                                      \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                     \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                 \
  X(std::optional<std::string>, DisplayName, "display_name", kOmitAbsent) \
  X(std::optional<wire::Any>, Branding, "branding", kOmitAbsent)          \
  X(std::optional<wire::Map<std::optional<std::string>>>, Metadata, "metadata", kOmitAbsent)

struct Organization {
  OSSEL_RECORD_BODY(Organization, OSSEL_ORGANIZATION_FIELDS)
};

#define OSSEL_ORGANIZATION_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)                    \
  X(wire::List<Organization>, Organizations, "organizations", kOmitEmpty)

struct OrganizationList {
  OSSEL_PAGE_RECORD_BODY(OrganizationList, OSSEL_ORGANIZATION_LIST_FIELDS)
};

// One connection enabled for an organization.
#define OSSEL_ORGANIZATION_CONNECTION_FIELDS(X)                                              \
  X(std::optional<std::string>, ConnectionID, "connection_id", kOmitEmpty)                   \
  X(std::optional<bool>, AssignMembershipOnLogin, "assign_membership_on_login", kOmitAbsent) \
  X(std::optional<bool>, ShowAsButton, "show_as_button", kOmitAbsent)

struct OrganizationConnection {
  OSSEL_RECORD_BODY(OrganizationConnection, OSSEL_ORGANIZATION_CONNECTION_FIELDS)
};

#define OSSEL_ORGANIZATION_MEMBER_FIELDS(X)                    \
  X(std::optional<std::string>, UserID, "user_id", kOmitEmpty) \
  X(std::optional<std::string>, Email, "email", kOmitEmpty)    \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)

struct OrganizationMember {
  OSSEL_RECORD_BODY(OrganizationMember, OSSEL_ORGANIZATION_MEMBER_FIELDS)
};

// One checkpoint page of members: `next` is the `from` of the page after it,
// absent on the last.
#define OSSEL_ORGANIZATION_MEMBER_PAGE_FIELDS(X)                    \
  X(wire::List<OrganizationMember>, Members, "members", kOmitEmpty) \
  X(std::optional<std::string>, Next, "next", kOmitEmpty)

struct OrganizationMemberPage {
  OSSEL_RECORD_BODY(OrganizationMemberPage, OSSEL_ORGANIZATION_MEMBER_PAGE_FIELDS)
};

// {"members": [user ids]}.
#define OSSEL_ORGANIZATION_MEMBERS_BODY_FIELDS(X) \
  X(wire::List<std::string>, Members, "members", kAlways)

struct OrganizationMembersBody {
  OSSEL_RECORD_BODY(OrganizationMembersBody, OSSEL_ORGANIZATION_MEMBERS_BODY_FIELDS)
};

// {"roles": [role ids]}.
#define OSSEL_ORGANIZATION_ROLES_BODY_FIELDS(X) X(wire::List<std::string>, Roles, "roles", kAlways)

struct OrganizationRolesBody {
  OSSEL_RECORD_BODY(OrganizationRolesBody, OSSEL_ORGANIZATION_ROLES_BODY_FIELDS)
};

// One role a member holds in an organization.
#define OSSEL_ORGANIZATION_ROLE_FIELDS(X)             \
  X(std::optional<std::string>, ID, "id", kOmitEmpty) \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)

struct OrganizationRole {
  OSSEL_RECORD_BODY(OrganizationRole, OSSEL_ORGANIZATION_ROLE_FIELDS)
};

// The service's largest checkpoint page.
inline constexpr int kLargestCheckpointPage = 100;

class OrganizationManager : public CrudManager<Organization, OrganizationList> {
 public:
  explicit OrganizationManager(const Management& management)
      : CrudManager(management, "organizations") {}

  common::StatusOr<Organization> ReadByName(const std::string& name) const;

  // Fills connection from the answer.
  common::Status EnableConnection(const std::string& id, OrganizationConnection& connection) const;
  common::StatusOr<OrganizationConnection> Connection(const std::string& id,
                                                      const std::string& connection_id) const;
  // PATCH; connection_id is not sent.
  common::Status UpdateConnection(const std::string& id, const std::string& connection_id,
                                  OrganizationConnection& connection) const;
  common::Status DisableConnection(const std::string& id, const std::string& connection_id) const;
  // One page (bare array) of the enabled connections; only the caller's options go out.
  common::StatusOr<std::vector<OrganizationConnection>> Connections(
      const std::string& id, std::vector<ListOption> options = {}) const;

  common::Status AddMembers(const std::string& id, const std::vector<std::string>& users) const;
  common::Status RemoveMembers(const std::string& id, const std::vector<std::string>& users) const;
  // One checkpoint page: `take` members from the token `from` (the first page without one).
  common::StatusOr<OrganizationMemberPage> Members(const std::string& id, int take,
                                                   const std::optional<std::string>& from) const;

  common::Status AddMemberRoles(const std::string& id, const std::string& user_id,
                                const std::vector<std::string>& roles) const;
  common::Status RemoveMemberRoles(const std::string& id, const std::string& user_id,
                                   const std::vector<std::string>& roles) const;
  // One page (bare array) of the member's roles; only the caller's options go out.
  common::StatusOr<std::vector<OrganizationRole>> MemberRoles(
      const std::string& id, const std::string& user_id,
      std::vector<ListOption> options = {}) const;
};

// Every member of the organization, through the checkpoint walk of page_walk.h.
common::StatusOr<std::vector<OrganizationMember>> AllMembers(const OrganizationManager& manager,
                                                             const std::string& id,
                                                             int take = kLargestCheckpointPage);

}  // namespace management
