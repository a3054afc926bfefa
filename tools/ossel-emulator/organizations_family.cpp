/*
 * Answers organization requests: the plain object routes through CrudFamily, plus lookup by name
 * and the lists of enabled connections, members and each member's roles. Handle picks the route;
 * the lists live in enabled_, members_ and member_roles_ beside the objects and share their
 * mutex_. Users, connections and roles belong to other families, so a handler asks those before it
 * takes mutex_ or after it lets go. Callbacks registered in the constructor take deleted users and
 * connections off the lists.
 */
#include "organizations_family.h"

#include <algorithm>
#include <charconv>
#include <regex>

#include "crud_tables.h"
#include "json_body.h"
#include "membership_list.h"
#include "percent_encoding.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxMetadata = 25;

ApiResponse BadRequest(const std::string& message) { return ErrorResponse(400, message); }

bool ValidName(const std::string& name) {
  // One character, then optionally up to 48 more and a closing letter or digit, which makes 1 + 48
  // + 1 = 50 at the longest. The optional group lets a single character such as "a" pass, while
  // "a-" does not.
  static const std::regex pattern("^[a-z0-9]([a-z0-9_-]{0,48}[a-z0-9])?$");
  return std::regex_match(name, pattern);
}

std::optional<ApiResponse> CheckBranding(const json& branding) {
  // Null is the way to clear branding: creation drops the member, and ApplyPatch erases the stored
  // one.
  if (branding.is_null()) return std::nullopt;
  if (!branding.is_object())
    return BadRequest("Payload validation error: branding must be an object");
  for (const auto& [key, value] : branding.items()) {
    if (key == "logo_url") {
      if (!value.is_string())
        return BadRequest("Payload validation error: logo_url must be a string");
    } else if (key == "colors") {
      if (!value.is_object())
        return BadRequest("Payload validation error: colors must be an object");
      for (const auto& [colour, text] : value.items()) {
        if ((colour != "primary" && colour != "page_background") || !text.is_string()) {
          return BadRequest("Payload validation error: unknown colour " + colour);
        }
      }
    } else {
      return BadRequest("Payload validation error: additional property " + key + " in branding");
    }
  }
  return std::nullopt;
}

// A ":" followed by the index of the first member of the page, in hex: the
// callers treat it as opaque.
std::string Token(std::size_t index) {
  // 32 characters are more than the 16 hex digits a 64-bit index can need, so the error is not
  // looked at. Index 50 becomes ck_32.
  char digits[32];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, index, 16);
  return "ck_" + std::string(digits, end);
}

// Undoes Token. The digits must run to the very end of the text, so ck_32 gives 50, while ck_32x,
// a bare ck_ and a text without the prefix give nullopt.
std::optional<std::size_t> FromToken(const std::string& token) {
  if (token.rfind("ck_", 0) != 0 || token.size() == 3) return std::nullopt;
  std::size_t index = 0;
  const char* begin = token.data() + 3;
  const char* last = token.data() + token.size();
  auto [end, error] = std::from_chars(begin, last, index, 16);
  if (error != std::errc() || end != last) return std::nullopt;
  return index;
}

// {"<key>": [texts]} with at least one text.
std::optional<std::vector<std::string>> TextList(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& value : *it) {
    if (!value.is_string()) return std::nullopt;
    texts.push_back(value.get<std::string>());
  }
  return texts;
}

// Keeps the order of arrival. Because held grows during the loop, repeats within added are dropped
// too: [a] plus [b, b, a] becomes [a, b].
void AddNew(std::vector<std::string>& held, const std::vector<std::string>& added) {
  for (const auto& value : added) {
    if (std::find(held.begin(), held.end(), value) == held.end()) held.push_back(value);
  }
}

void RemoveAll(std::vector<std::string>& held, const std::vector<std::string>& removed) {
  std::erase_if(held, [&](const std::string& value) {
    return std::find(removed.begin(), removed.end(), value) != removed.end();
  });
}

}  // namespace

OrganizationsFamily::OrganizationsFamily(CrudFamily* users, CrudFamily* connections,
                                         RoleDirectory* roles)
    : CrudFamily(kOrganizationsTable), users_(users), connections_(connections), roles_(roles) {
  // The callbacks keep a raw this, so this family must still exist whenever one of them runs. Both
  // lock mutex_, which the calling thread must not hold already, as a std::mutex cannot be locked
  // twice.
  users_->WhenDeleted([this](const std::string& id) { ForgetUser(id); });
  connections_->WhenDeleted([this](const std::string& id) { ForgetConnection(id); });
}

ApiResponse OrganizationsFamily::Handle(const ApiRequest& request) {
  const auto& s = request.segments;
  // Tested before the lists, so in a path of three segments the word name in second place means a
  // lookup, not an organization id: organizations/name/members looks for an organization called
  // members.
  if (s.size() == 3 && s[1] == "name") {
    if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
    return ByName(s[2]);
  }
  if (s.size() >= 3 && s[2] == "enabled_connections") {
    if (s.size() == 3) return EnabledConnections(s[1], request);
    if (s.size() == 4) return EnabledConnection(s[1], s[3], request);
  }
  if (s.size() >= 3 && s[2] == "members") {
    if (s.size() == 3) return Members(s[1], request);
    if (s.size() == 5 && s[4] == "roles") return MemberRoles(s[1], s[3], request);
  }
  return CrudFamily::Handle(request);
}

// Checks each member for creation and patch alike. The part under creating also edits body, so
// that a new object is stored without nulls in its branding or metadata. The metadata limit of a
// patch is left to ApplyPatch, since it depends on what is stored.
std::optional<ApiResponse> OrganizationsFamily::CheckBody(json& body, bool creating) {
  for (const auto& [key, value] : body.items()) {
    if (key == "name") {
      if (!value.is_string() || !ValidName(value.get<std::string>())) {
        return BadRequest(
            "Payload validation error: name must be 1 to 50 lower-case letters, digits, - and _, "
            "starting and ending with a letter or digit");
      }
    } else if (key == "display_name") {
      if (!value.is_string())
        return BadRequest("Payload validation error: display_name must be a string");
    } else if (key == "branding") {
      if (auto error = CheckBranding(value)) return error;
    } else if (key == "metadata") {
      if (!value.is_object())
        return BadRequest("Payload validation error: metadata must be an object");
      for (const auto& [k, v] : value.items()) {
        if (!v.is_string() && !v.is_null()) {
          return BadRequest("Payload validation error: metadata values must be strings");
        }
      }
    } else {
      return BadRequest("Payload validation error: additional property " + key);
    }
  }
  if (creating) {
    if (!body.contains("name")) return BadRequest("Payload validation error: missing name");
    if (body.contains("branding") && body["branding"].is_null()) body.erase("branding");
    if (auto metadata = body.find("metadata"); metadata != body.end()) {
      // erase returns the iterator after the removed entry, so the loop steps forward only when it
      // keeps one. Nulls go before the count: 26 entries of which one is null leave 25 and pass.
      for (auto it = metadata->begin(); it != metadata->end();) {
        it = it->is_null() ? metadata->erase(it) : std::next(it);
      }
      if (metadata->size() > kMaxMetadata) {
        return BadRequest("Payload validation error: metadata holds at most 25 entries");
      }
    }
  }
  return std::nullopt;
}

// Branding is replaced whole (null clears it); metadata is merged key by key,
// a null value removing its key.
std::optional<ApiResponse> OrganizationsFamily::ApplyPatch(const std::string&, json& stored,
                                                           json& body) {
  if (auto metadata = body.find("metadata"); metadata != body.end()) {
    // Works on a copy, so that exceeding the limit leaves stored untouched. The limit applies to
    // the result: with 25 keys held, a patch that nulls one of them and adds another ends at 25
    // and passes.
    json merged = stored.value("metadata", json::object());
    for (const auto& [key, value] : metadata->items()) {
      if (value.is_null()) {
        merged.erase(key);
      } else {
        merged[key] = value;
      }
    }
    if (merged.size() > kMaxMetadata) {
      return BadRequest("Payload validation error: metadata holds at most 25 entries");
    }
    // Taken out of body so that the closing loop does not write the raw patch over the merged
    // result; a null branding is removed below for the same reason.
    body.erase("metadata");
    stored["metadata"] = std::move(merged);
  }
  if (auto branding = body.find("branding"); branding != body.end() && branding->is_null()) {
    stored.erase("branding");
    body.erase("branding");
  }
  for (auto& [key, value] : body.items()) stored[key] = std::move(value);
  return std::nullopt;
}

void OrganizationsFamily::OnDeleted(const std::string& id, const json&) {
  enabled_.erase(id);
  members_.erase(id);
  // The key is the pair of organization id and user id, so the entries of one organization are
  // found by its first half.
  std::erase_if(member_roles_, [&](const auto& entry) { return entry.first.first == id; });
}

void OrganizationsFamily::OnReset() {
  enabled_.clear();
  members_.clear();
  member_roles_.clear();
}

// Runs from the callback on users_, outside this family's own handlers, and so takes the lock
// itself. Membership and roles go together, so no roles are left behind for a user who is gone.
void OrganizationsFamily::ForgetUser(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  for (auto& [org, members] : members_) std::erase(members, user_id);
  std::erase_if(member_roles_, [&](const auto& entry) { return entry.first.second == user_id; });
}

void OrganizationsFamily::ForgetConnection(const std::string& connection_id) {
  std::lock_guard lock(mutex_);
  for (auto& [org, enabled] : enabled_) {
    std::erase_if(enabled, [&](const json& entry) {
      return entry.value("connection_id", "") == connection_id;
    });
  }
}

ApiResponse OrganizationsFamily::ByName(const std::string& name) {
  std::lock_guard lock(mutex_);
  const json* found = objects_.Find(MemberIs("name", name));
  if (!found) return NotFound();
  return JsonResponse(200, *found);
}

ApiResponse OrganizationsFamily::EnabledConnections(const std::string& id,
                                                    const ApiRequest& request) {
  if (request.method == "GET") {
    std::lock_guard lock(mutex_);
    if (!Find(id)) return NotFound();
    return MembersPage(request, enabled_[id], "enabled_connections");
  }
  if (request.method != "POST") return ErrorResponse(405, "Method Not Allowed");
  json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  json entry = json::object();
  for (const auto& [key, value] : body.items()) {
    if (key == "connection_id") {
      if (!value.is_string())
        return BadRequest("Payload validation error: connection_id must be a string");
    } else if (key == "assign_membership_on_login" || key == "show_as_button") {
      if (!value.is_boolean())
        return BadRequest("Payload validation error: " + key + " must be a boolean");
    } else {
      return BadRequest("Payload validation error: additional property " + key);
    }
  }
  if (!body.contains("connection_id"))
    return BadRequest("Payload validation error: missing connection_id");
  const std::string connection_id = body["connection_id"];
  // Asked before this family's lock: never two families' locks at once.
  auto connection = connections_->Copy(connection_id);
  if (!connection) return ErrorResponse(404, "The connection does not exist");
  entry["connection_id"] = connection_id;
  // The entry is built afresh with its defaults filled in: a body with only connection_id yields
  // false for the login flag and true for the button. The name and strategy are copied as they
  // stand at this moment.
  entry["assign_membership_on_login"] = body.value("assign_membership_on_login", false);
  entry["show_as_button"] = body.value("show_as_button", true);
  entry["connection"] = {{"name", connection->value("name", "")},
                         {"strategy", connection->value("strategy", "")}};
  std::lock_guard lock(mutex_);
  if (!Find(id)) return NotFound();
  auto& enabled = enabled_[id];
  // Searched under the same lock as the push_back below, so two simultaneous requests cannot both
  // add the connection.
  for (const json& held : enabled) {
    if (held["connection_id"] == connection_id) {
      return ErrorResponse(409, "The connection is already enabled for this organization.");
    }
  }
  enabled.push_back(entry);
  return JsonResponse(201, entry);
}

ApiResponse OrganizationsFamily::EnabledConnection(const std::string& id,
                                                   const std::string& connection_id,
                                                   const ApiRequest& request) {
  json body;
  if (request.method == "PATCH") {
    if (auto error = ParseObjectBody(request, &body)) return *error;
    for (const auto& [key, value] : body.items()) {
      // Only the two flags can be patched; connection_id and the copied connection details are
      // refused. The whole body is checked before the stored entry is touched, so a refused patch
      // changes nothing.
      if ((key != "assign_membership_on_login" && key != "show_as_button") || !value.is_boolean()) {
        return BadRequest("Payload validation error: unexpected " + key);
      }
    }
  } else if (request.method != "GET" && request.method != "DELETE") {
    return ErrorResponse(405, "Method Not Allowed");
  }
  std::lock_guard lock(mutex_);
  if (!Find(id)) return NotFound();
  auto& enabled = enabled_[id];
  auto held = std::find_if(enabled.begin(), enabled.end(), [&](const json& entry) {
    return entry.value("connection_id", "") == connection_id;
  });
  if (held == enabled.end()) {
    return ErrorResponse(404, "The connection is not enabled for this organization.");
  }
  if (request.method == "DELETE") {
    enabled.erase(held);
    return NoContent();
  }
  // For GET the body is still null and has no items, so the loop does nothing and the entry is
  // answered as held; only PATCH changes it.
  for (auto& [key, value] : body.items()) (*held)[key] = value;
  return JsonResponse(200, *held);
}

ApiResponse OrganizationsFamily::Members(const std::string& id, const ApiRequest& request) {
  if (request.method == "GET") return ListMembers(id, request);
  if (request.method != "POST" && request.method != "DELETE") {
    return ErrorResponse(405, "Method Not Allowed");
  }
  json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  auto users = TextList(body, "members");
  if (!users) return BadRequest("Payload validation error: members must be a list of user ids");
  if (request.method == "POST") {
    // Users are looked up before the lock is taken, and one unknown id refuses the whole list.
    // DELETE skips this, so an id that no longer exists is not an error there.
    for (const auto& user : *users) {
      if (!users_->Copy(user)) return BadRequest("The user " + user + " does not exist.");
    }
  }
  std::lock_guard lock(mutex_);
  if (!Find(id)) return NotFound();
  if (request.method == "POST") {
    AddNew(members_[id], *users);
  } else {
    RemoveAll(members_[id], *users);
    // Roles hang on the membership: dropping them here means that a user who is added again starts
    // with none.
    for (const auto& user : *users) member_roles_.erase({id, user});
  }
  return NoContent();
}

// Checkpoint paging: `take` members from the token `from`; `next` names the
// page after, and is absent on the last.
ApiResponse OrganizationsFamily::ListMembers(const std::string& id, const ApiRequest& request) {
  int take = kDefaultTake;
  if (auto given = FirstValue(request.query, "take")) {
    int value = 0;
    auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), value);
    // from_chars stops at the first character that does not fit, so the end is compared too: 10x
    // is refused, as are an empty value and a number too large for int.
    if (error != std::errc() || end != given->data() + given->size() || value < 1 ||
        value > kMaxTake) {
      return BadRequest("Query validation error: take must be between 1 and 100");
    }
    take = value;
  }
  std::size_t first = 0;
  if (auto from = FirstValue(request.query, "from")) {
    auto index = FromToken(*from);
    if (!index) return BadRequest("Query validation error: invalid from");
    first = *index;
  }
  std::vector<std::string> ids;
  {
    // The ids are copied in a block of their own, so that mutex_ is free again before users_ is
    // asked below.
    std::lock_guard lock(mutex_);
    if (!Find(id)) return NotFound();
    ids = members_[id];
  }
  // Users gone with their connection are no members either.
  std::vector<json> members;
  // Paging runs over this filtered list, not over ids, so users who are gone do not leave a page
  // short.
  for (const auto& user_id : ids) {
    if (auto user = users_->Copy(user_id)) {
      members.push_back({{"user_id", user_id},
                         {"email", user->value("email", "")},
                         {"name", user->value("name", "")}});
    }
  }
  json page = {{"members", json::array()}};
  // With 120 members and take=50, the first page covers 0 to 49 and gives next as ck_32, the
  // second starts at 50 and gives ck_64, and the third ends at 120 without a next.
  const std::size_t last = std::min(members.size(), first + static_cast<std::size_t>(take));
  for (std::size_t i = first; i < last; ++i) page["members"].push_back(members[i]);
  if (last < members.size()) page["next"] = Token(last);
  return JsonResponse(200, page);
}

ApiResponse OrganizationsFamily::MemberRoles(const std::string& id, const std::string& user_id,
                                             const ApiRequest& request) {
  if (request.method == "GET") {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mutex_);
      if (!Find(id)) return NotFound();
      const auto& members = members_[id];
      if (std::find(members.begin(), members.end(), user_id) == members.end()) {
        return ErrorResponse(404, "The user is not a member of the organization.");
      }
      ids = member_roles_[{id, user_id}];
    }
    std::vector<json> roles;
    for (json role : roles_->RolesWithIds(ids)) {
      roles.push_back({{"id", role.value("id", "")},
                       {"name", role.value("name", "")},
                       {"description", role.value("description", "")}});
    }
    return MembersPage(request, std::move(roles), "roles");
  }
  if (request.method != "POST" && request.method != "DELETE") {
    return ErrorResponse(405, "Method Not Allowed");
  }
  json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  auto roles = TextList(body, "roles");
  if (!roles) return BadRequest("Payload validation error: roles must be a list of role ids");
  std::vector<std::string> unique;
  // Repeats are dropped so that the two sizes can be compared: [a, a, b] asks for two roles, and
  // finding fewer means that one is unknown. DELETE is not checked this way.
  AddNew(unique, *roles);
  if (request.method == "POST" && roles_->RolesWithIds(unique).size() != unique.size()) {
    return BadRequest("One or more roles do not exist.");
  }
  std::lock_guard lock(mutex_);
  if (!Find(id)) return NotFound();
  // Removing roles needs membership just as adding them does, so member_roles_ gains no entry here
  // for a user outside the organization.
  const auto& members = members_[id];
  if (std::find(members.begin(), members.end(), user_id) == members.end()) {
    return ErrorResponse(404, "The user is not a member of the organization.");
  }
  auto& held = member_roles_[{id, user_id}];
  if (request.method == "POST") {
    AddNew(held, *roles);
  } else {
    RemoveAll(held, *roles);
  }
  return NoContent();
}

}  // namespace ossel_emulator
