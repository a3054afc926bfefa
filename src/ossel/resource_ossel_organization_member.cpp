/*
 * Manages a user's membership of an organization and the roles held in it. The membership and its
 * roles are separate requests: Create adds the user, records the id and then sends the roles,
 * while Update sends roles alone. Read first looks for the user among the organization's members
 * and asks for the roles only when the user is there. Every call after Create takes the
 * organization and the user from the id.
 */
#include "ossel/resource_ossel_organization_member.h"

#include "management/all_pages.h"
#include "management/organization.h"
#include "management/page_walk.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_ossel_organization.h"
#include "ossel/value_helpers.h"

namespace ossel {
namespace {

using management::OrganizationManager;

// Both ids force a new membership, so roles is the one attribute Update has to deal with.
framework::Schema MemberSchema() {
  return {
      {"organization_id",
       framework::String().Required().ForceNew().References("ossel_organization", "id")},
      {"user_id", framework::String().Required().ForceNew().References("ossel_user", "id")},
      {"roles",
       framework::SetOf(framework::Type::kString).Optional().References("ossel_role", "id")},
  };
}

common::Status BadId(const std::string& id) {
  return common::Status::Error("a membership is named org_id:user_id, not \"" + id + "\"",
                               common::ErrorKind::kInvalidArgument);
}

// Walks the checkpoint pages until the user turns up.
common::StatusOr<bool> IsMember(const OrganizationManager& manager, const std::string& org,
                                const std::string& user) {
  // Stays false when the pages run out without the user, which Read takes as a membership that is
  // gone. A page that fails comes back as an error instead, so a failed request is never mistaken
  // for a missing member.
  bool found = false;
  auto status = management::WalkCheckpoints(
      "organization's members",
      [&](const std::optional<std::string>& from) {
        return manager.Members(org, management::kLargestCheckpointPage, from);
      },
      [](const management::OrganizationMemberPage& page) {
        // Gives the walker the page's keys and the checkpoint of the next page, which it needs to
        // move on.
        management::PageSeen seen;
        for (const auto& member : page.Members) seen.keys.push_back(member.GetUserID());
        seen.next = page.Next;
        return seen;
      },
      [&](const management::OrganizationMemberPage& page) {
        for (const auto& member : page.Members) {
          if (member.GetUserID() == user) found = true;
        }
        // False stops the walk, so no further pages are fetched once the user is found. A user on
        // page 2 of 10 costs two requests.
        return !found;
      });
  if (!status.ok()) return status;
  return found;
}

std::vector<std::string> Texts(const std::vector<nlohmann::json>& values) {
  std::vector<std::string> texts;
  // Elements that are no text are skipped without an error, so the result can be shorter than the
  // input.
  for (const auto& value : values) {
    if (value.is_string()) texts.push_back(value.get<std::string>());
  }
  return texts;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  std::string org, user;
  if (!SplitOrganizationId(d.Id(), &org, &user)) return BadId(d.Id());
  const OrganizationManager manager(Api(meta));
  auto member = IsMember(manager, org, user);
  return ReadOrGone(d, std::move(member), [&](bool is_member) -> common::Status {
    if (!is_member) {
      // A user who is not a member is still an ok answer from IsMember, so there is no failure for
      // ReadOrGone to act on. The id is cleared here to mark the membership as gone.
      d.SetId("");
      return {};
    }
    auto roles = management::AllPages<management::OrganizationRole>(
        "organization member's roles", [&](std::vector<management::ListOption> page) {
          return manager.MemberRoles(org, user, page);
        });
    // Returns before anything is set, so a failed role listing leaves the recorded values as they
    // were.
    if (!roles.ok()) return roles.status();
    // Starts as an array so that a member without roles is recorded with an empty set and not with
    // null.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& role : *roles) ids.push_back(role.GetID());
    d.Set("organization_id", org);
    d.Set("user_id", user);
    d.Set("roles", std::move(ids));
    return {};
  });
}

// Only the difference goes out, removals first; the membership stays as it is.
common::Status SendRoles(framework::ResourceData& d, const std::any& meta, const std::string& org,
                         const std::string& user) {
  const OrganizationManager manager(Api(meta));
  // With r1 and r2 recorded and r2 and r3 configured, r1 goes to the first callback and r3 to the
  // second; r2 is in neither request. On a create nothing is recorded yet, so the configured roles
  // are simply added.
  return SendSetChanges(
      d, "roles",
      [&](const auto& removed) { return manager.RemoveMemberRoles(org, user, Texts(removed)); },
      [&](const auto& added) { return manager.AddMemberRoles(org, user, Texts(added)); });
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  const std::string org = d.Get("organization_id").get<std::string>();
  const std::string user = d.Get("user_id").get<std::string>();
  if (auto status = OrganizationManager(Api(meta)).AddMembers(org, {user}); !status.ok()) {
    return status;
  }
  // The membership exists from here on, so the id is recorded before the roles go out. If it were
  // set afterwards, a failure while sending roles would leave a membership at the tenant that the
  // state does not know.
  d.SetId(org + ":" + user);
  return PartialThenRead(
      d, meta, [&] { return SendRoles(d, meta, org, user); }, Read);
}

// Keeps the membership and sends the role changes, then reads the result back.
common::Status Update(framework::ResourceData& d, const std::any& meta) {
  std::string org, user;
  if (!SplitOrganizationId(d.Id(), &org, &user)) return BadId(d.Id());
  return PartialThenRead(
      d, meta, [&] { return SendRoles(d, meta, org, user); }, Read);
}

common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  std::string org, user;
  if (!SplitOrganizationId(d.Id(), &org, &user)) return BadId(d.Id());
  // Takes the user out of the organization in one request; the roles are not removed separately
  // first.
  return DeleteOrGone(OrganizationManager(Api(meta)).RemoveMembers(org, {user}));
}

}  // namespace

framework::Resource newOrganizationMember() {
  return ResourceOf(MemberSchema(), Create, Read, Update, Delete);
}

ListedIds ListOrganizationMembers(const std::any& meta) {
  auto orgs = ListOrganizations(meta);
  if (!orgs.ok()) return orgs.status();
  const OrganizationManager manager(Api(meta));
  std::vector<std::string> ids;
  // Fetches the full member list of each organization in turn, so the number of requests grows
  // with both organizations and members. One failure ends the listing with that error and no ids.
  for (const std::string& org : *orgs) {
    auto members = management::AllMembers(manager, org);
    if (!members.ok()) return members.status();
    for (const auto& member : *members) ids.push_back(org + ":" + member.GetUserID());
  }
  return ids;
}

}  // namespace ossel
