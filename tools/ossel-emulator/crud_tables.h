// The row of each object family: where its objects live, how they are named and
// what the service answers about them. A family's rules are in its own files.
#pragma once

#include "crud_family.h"
#include "random_text.h"

namespace ossel_emulator {

inline constexpr CrudTable kRulesTable = {
    .root = "rules",
    .list_key = "rules",
    .id_member = "id",
    .not_found = "The rule does not exist.",
    .new_id = [] { return NewId("rul_"); },
    .unique_member = "name",
    .taken = "A rule with the same name already exists",
};

// The service answers a new role 200, not 201.
inline constexpr CrudTable kRolesTable = {
    .root = "roles",
    .list_key = "roles",
    .id_member = "id",
    .not_found = "The role does not exist.",
    .created_status = 200,
    .new_id = [] { return NewId("rol_"); },
    .unique_member = "name",
    .taken = "A role with this name already exists",
};

// Users make their own ids, from the body or at random, with the ossel| prefix.
inline constexpr CrudTable kUsersTable = {
    .root = "users",
    .list_key = "users",
    .id_member = "user_id",
    .not_found = "The user does not exist.",
};

inline constexpr CrudTable kConnectionsTable = {
    .root = "connections",
    .list_key = "connections",
    .id_member = "id",
    .not_found = "The connection does not exist",
    .new_id = [] { return NewId("con_"); },
    .unique_member = "name",
    .taken = "A connection with the same name already exists",
};

// Domain names are unique in any letter case: the family checks that itself. The
// list is a bare array, never the paged envelope.
inline constexpr CrudTable kCustomDomainsTable = {
    .root = "custom-domains",
    .list_key = "custom_domains",
    .id_member = "custom_domain_id",
    .not_found = "The custom domain does not exist.",
    .new_id = [] { return NewId("cd_"); },
};

// A client's id and secret are made together, with the rest of the new client.
inline constexpr CrudTable kClientsTable = {
    .root = "clients",
    .list_key = "clients",
    .id_member = "client_id",
    .not_found = "The client does not exist",
};

inline constexpr CrudTable kResourceServersTable = {
    .root = "resource-servers",
    .list_key = "resource_servers",
    .id_member = "id",
    .not_found = "The resource server does not exist",
    .new_id = [] { return RandomHex(24); },
    .unique_member = "identifier",
    .taken = "A resource server with the same identifier already exists",
};

inline constexpr CrudTable kClientGrantsTable = {
    .root = "client-grants",
    .list_key = "client_grants",
    .id_member = "id",
    .not_found = "The client grant does not exist",
    .new_id = [] { return NewId("cgr_"); },
};

inline constexpr CrudTable kOrganizationsTable = {
    .root = "organizations",
    .list_key = "organizations",
    .id_member = "id",
    .not_found = "The organization does not exist.",
    .new_id = [] { return NewId("org_"); },
    .unique_member = "name",
    .taken = "An organization with this name already exists.",
};

}  // namespace ossel_emulator
