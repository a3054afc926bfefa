/*
 * Lists and adds revoked tokens through one path, blacklists/tokens. List appends its options as a
 * query; Create passes the caller's own token, so its contents may change.
 */
#include "management/blacklist.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<std::vector<BlacklistToken>> BlacklistManager::List(
    std::vector<ListOption> options) const {
  return ReadRecord<std::vector<BlacklistToken>>(
      management_, management_.uri("blacklists", "tokens") + q(options));
}

common::Status BlacklistManager::Create(BlacklistToken& token) const {
  return management_.request("POST", management_.uri("blacklists", "tokens"), &token);
}

}  // namespace management
