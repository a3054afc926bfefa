/*
 * Reads log events and translates their short type codes into readable names. The manager methods
 * fetch records through the client, and a fetched Log then looks its own code up in a map built
 * from a constant table, with no further request. Search passes its options on to List, so a
 * change to List affects both.
 */
#include "management/log.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "management/management.h"
#include "management/read_record.h"

namespace management {
namespace {

using Code = std::pair<std::string_view, std::string_view>;

// The size is written out by hand and must match the rows. An extra row fails to compile, while a
// missing one leaves a value-initialised last element with an empty code, which the assertion
// below catches. When adding an event, raise 52 along with it.
constexpr std::array<Code, 52> kLogTypes = {{
    {"s", "Success Login"},
    {"ssa", "Success Silent Auth"},
    {"fsa", "Failed Silent Auth"},
    {"seacft", "Success Exchange (Authorization Code for Access Token)"},
    {"feacft", "Failed Exchange (Authorization Code for Access Token)"},
    {"seccft", "Success Exchange (Client Credentials for Access Token)"},
    {"feccft", "Failed Exchange (Client Credentials for Access Token)"},
    {"sepft", "Success Exchange (Password for Access Token)"},
    {"fepft", "Failed Exchange (Password for Access Token)"},
    {"f", "Failed Login"},
    {"w", "Warnings During Login"},
    {"du", "Deleted User"},
    {"fu", "Failed Login (invalid email/username)"},
    {"fp", "Failed Login (wrong password)"},
    {"fc", "Failed by Connector"},
    {"fco", "Failed by CORS"},
    {"con", "Connector Online"},
    {"coff", "Connector Offline"},
    {"fcpro", "Failed Connector Provisioning"},
    {"ss", "Success Signup"},
    {"fs", "Failed Signup"},
    {"cs", "Code Sent"},
    {"cls", "Code/Link Sent"},
    {"sv", "Success Verification Email"},
    {"fv", "Failed Verification Email"},
    {"scp", "Success Change Password"},
    {"fcp", "Failed Change Password"},
    {"sce", "Success Change Email"},
    {"fce", "Failed Change Email"},
    {"scu", "Success Change Username"},
    {"fcu", "Failed Change Username"},
    {"scpn", "Success Change Phone Number"},
    {"fcpn", "Failed Change Phone Number"},
    {"svr", "Success Verification Email Request"},
    {"fvr", "Failed Verification Email Request"},
    {"scpr", "Success Change Password Request"},
    {"fcpr", "Failed Change Password Request"},
    {"fn", "Failed Sending Notification"},
    {"sapi", "API Operation"},
    {"fapi", "Failed API Operation"},
    {"limit_wc", "Blocked Account"},
    {"limit_mu", "Blocked IP Address"},
    {"limit_ui", "Too Many Calls to /userinfo"},
    {"api_limit", "Rate Limit On API"},
    {"sdu", "Successful User Deletion"},
    {"fdu", "Failed User Deletion"},
    {"slo", "Success Logout"},
    {"flo", "Failed Logout"},
    {"sd", "Success Delegation"},
    {"fd", "Failed Delegation"},
    {"fcoa", "Failed Cross Origin Authentication"},
    {"scoa", "Success Cross Origin Authentication"},
}};
static_assert(!kLogTypes.back().first.empty(), "a code is missing from the table");

// Built once, at start-up.
const std::unordered_map<std::string_view, std::string_view> kLogTypeNames(kLogTypes.begin(),
                                                                           kLogTypes.end());

}  // namespace

// The lookup compares the whole code, case included, so "fp" does not match "fcp". An unlisted
// code gives an empty string; the name of a listed one is copied out of the table, so the caller
// owns the text.
std::string Log::TypeName() const {
  auto found = kLogTypeNames.find(GetType());
  return found == kLogTypeNames.end() ? std::string() : std::string(found->second);
}

common::StatusOr<Log> LogManager::Read(const std::string& id) const {
  return ReadRecord<Log>(management_, management_.uri("logs", id));
}

// The query is joined on after uri has run, because uri escapes each segment and would turn the
// question mark into %3F.
common::StatusOr<std::vector<Log>> LogManager::List(std::vector<ListOption> options) const {
  return ReadRecord<std::vector<Log>>(management_, management_.uri("logs") + q(options));
}

common::StatusOr<std::vector<Log>> LogManager::Search(std::vector<ListOption> options) const {
  return List(std::move(options));
}

}  // namespace management
