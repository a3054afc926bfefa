/*
 * Answers GET on the family root from a constant list built in the constructor, leaving filters
 * and paging to ListFixed. Since the list never changes, Handle needs no lock and Reset has
 * nothing to undo.
 */
#include "grants_family.h"

#include "fixed_list.h"

namespace ossel_emulator {

GrantsFamily::GrantsFamily()
    : grants_{
          {{"id", "gra_0000000000000001"},
           {"clientID", "cli_0000000000000001"},
           {"user_id", "ossel|usr_0000000000000001"},
           {"audience", "https://api.example.com/"},
           {"scope", {"read:messages", "write:messages"}}},
          {{"id", "gra_0000000000000002"},
           {"clientID", "cli_0000000000000002"},
           {"user_id", "ossel|usr_0000000000000002"},
           {"audience", "https://api.example.com/"},
           {"scope", {"read:messages"}}},
      } {}

ApiResponse GrantsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 1) return ErrorResponse(404, "Not Found");
  if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
  // The query says client_id but the stored member is clientID, so the pair maps one to the other.
  return ListFixed(request, grants_,
                   {{"user_id", "user_id"}, {"client_id", "clientID"}, {"audience", "audience"}},
                   "grants");
}

}  // namespace ossel_emulator
