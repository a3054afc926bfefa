/*
 * Manages organizations and what hangs on them: enabled connections, members and members' roles.
 * Create, read, update and list by id come from the shared CRUD template; the methods here build
 * deeper paths under root_ and pass them to the client, which escapes each id. Reads return a new
 * record, while writes send a record or a small body naming the users or roles. AllMembers joins
 * the checkpoint pages that Members fetches one at a time.
 */
#include "management/organization.h"

#include "management/crud_manager_impl.h"
#include "management/page_walk.h"

namespace management {

template class CrudManager<Organization, OrganizationList>;

// The fixed "name" segment sets this path apart from a lookup by id.
common::StatusOr<Organization> OrganizationManager::ReadByName(const std::string& name) const {
  return ReadRecord<Organization>(management_, management_.uri(root_, "name", name));
}

// The answer is decoded back into connection, so the caller's record may change on success.
common::Status OrganizationManager::EnableConnection(const std::string& id,
                                                     OrganizationConnection& connection) const {
  return management_.request("POST", management_.uri(root_, id, "enabled_connections"),
                             &connection);
}

common::StatusOr<OrganizationConnection> OrganizationManager::Connection(
    const std::string& id, const std::string& connection_id) const {
  return ReadRecord<OrganizationConnection>(
      management_, management_.uri(root_, id, "enabled_connections", connection_id));
}

common::Status OrganizationManager::UpdateConnection(const std::string& id,
                                                     const std::string& connection_id,
                                                     OrganizationConnection& connection) const {
  // The path already names the connection, so its id is cleared before the body is encoded. This
  // changes the caller's record even when the request fails; keep the id separately if it is
  // needed afterwards.
  connection.ConnectionID.reset();
  return management_.request(
      "PATCH", management_.uri(root_, id, "enabled_connections", connection_id), &connection);
}

// Passing nullptr sends no body and leaves nothing to decode into, so success here means a 204.
common::Status OrganizationManager::DisableConnection(const std::string& id,
                                                      const std::string& connection_id) const {
  return management_.request(
      "DELETE", management_.uri(root_, id, "enabled_connections", connection_id), nullptr);
}

// Only the caller's options are sent; with none, q returns "" and the URL carries no question
// mark.
common::StatusOr<std::vector<OrganizationConnection>> OrganizationManager::Connections(
    const std::string& id, std::vector<ListOption> options) const {
  return ReadRecord<std::vector<OrganizationConnection>>(
      management_, management_.uri(root_, id, "enabled_connections") + q(options));
}

// An empty list is still sent as a request. An answer with a body would be decoded into the local
// body and dropped.
common::Status OrganizationManager::AddMembers(const std::string& id,
                                               const std::vector<std::string>& users) const {
  OrganizationMembersBody body{.Members = users};
  return management_.request("POST", management_.uri(root_, id, "members"), &body);
}

// The users travel in the body of the DELETE, so one request can remove several.
common::Status OrganizationManager::RemoveMembers(const std::string& id,
                                                  const std::vector<std::string>& users) const {
  OrganizationMembersBody body{.Members = users};
  return management_.request("DELETE", management_.uri(root_, id, "members"), &body);
}

// Fetches one page by checkpoint. The first call leaves from unset; later ones pass the Next of
// the page before. With take 50 and from "abc" the query is ?from=abc&take=50, as q orders the
// keys.
common::StatusOr<OrganizationMemberPage> OrganizationManager::Members(
    const std::string& id, int take, const std::optional<std::string>& from) const {
  std::vector<ListOption> options = {Parameter("take", std::to_string(take))};
  if (from) options.push_back(Parameter("from", *from));
  return ReadRecord<OrganizationMemberPage>(management_,
                                            management_.uri(root_, id, "members") + q(options));
}

// Only the roles go in the body; the user is part of the path, where an id such as "idp|7" becomes
// idp%7C7.
common::Status OrganizationManager::AddMemberRoles(const std::string& id,
                                                   const std::string& user_id,
                                                   const std::vector<std::string>& roles) const {
  OrganizationRolesBody body{.Roles = roles};
  return management_.request("POST", management_.uri(root_, id, "members", user_id, "roles"),
                             &body);
}

common::Status OrganizationManager::RemoveMemberRoles(const std::string& id,
                                                      const std::string& user_id,
                                                      const std::vector<std::string>& roles) const {
  OrganizationRolesBody body{.Roles = roles};
  return management_.request("DELETE", management_.uri(root_, id, "members", user_id, "roles"),
                             &body);
}

common::StatusOr<std::vector<OrganizationRole>> OrganizationManager::MemberRoles(
    const std::string& id, const std::string& user_id, std::vector<ListOption> options) const {
  return ReadRecord<std::vector<OrganizationRole>>(
      management_, management_.uri(root_, id, "members", user_id, "roles") + q(options));
}

// Collects every page into one vector, with take as the page size. WalkCheckpoints drives the
// three functions given to it: one fetches a page, one reports its user ids and next checkpoint,
// and one takes its members over.
common::StatusOr<std::vector<OrganizationMember>> AllMembers(const OrganizationManager& manager,
                                                             const std::string& id, int take) {
  std::vector<OrganizationMember> all;
  auto status = WalkCheckpoints(
      "organization's members",
      [&](const std::optional<std::string>& from) { return manager.Members(id, take, from); },
      [](const OrganizationMemberPage& page) {
        PageSeen seen;
        for (const auto& member : page.Members) seen.keys.push_back(member.GetUserID());
        seen.next = page.Next;
        return seen;
      },
      [&](OrganizationMemberPage& page) {
        // The members are moved out and left hollow, so their ids have to be read before this
        // runs.
        for (auto& member : page.Members) all.push_back(std::move(member));
        return true;
      });
  // A failure on a later page returns its status alone; members already gathered are dropped, so a
  // partial list is not mistaken for the whole.
  if (!status.ok()) return status;
  return all;
}

}  // namespace management
