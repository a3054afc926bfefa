/*
 * Finds client grants by paging through List and matching each grant again on this side. The
 * one-argument Read and ListFor hand WalkPages the same three parts: a fetch, a look at the page,
 * and a visitor whose bool says whether to go on. The three-argument Read searches what ListFor
 * collected. A failed listing comes back with its own status, so the 404 made here means that the
 * search finished without a match.
 */
#include "management/client_grant.h"

#include <optional>
#include <vector>

#include "management/crud_manager_impl.h"
#include "management/page_walk.h"

namespace management {

template class CrudManager<ClientGrant, ClientGrantList>;

common::StatusOr<ClientGrant> ClientGrantManager::Read(const std::string& id) const {
  // The service has no single-grant read: the list is searched.
  std::optional<ClientGrant> found;
  auto status = WalkPages(
      root(), [&](int page) { return List({Page(page)}); },
      [](const ClientGrantList& page) {
        return SeeListPage(page, &ClientGrantList::ClientGrants, &ClientGrant::GetID);
      },
      [&](ClientGrantList& page) {
        for (auto& grant : page.ClientGrants) {
          if (grant.GetID() == id) {
            // Moved into found, which outlives the page; the visitor stops at once, so the emptied
            // element isn't looked at again.
            found = std::move(grant);
            return false;
          }
        }
        return true;
      });
  // Checked before found: after a failed page the grant may sit on one that was not searched, and
  // a 404 would be wrong.
  if (!status.ok()) return status;
  if (found) return std::move(*found);
  return NewManagementError(404, "Not Found", "Client grant not found");
}

common::StatusOr<std::vector<ClientGrant>> ClientGrantManager::ListFor(
    const std::string& client_id, const std::string& audience) const {
  std::vector<ClientGrant> found;
  auto status = WalkPages(
      root(),
      [&](int page) {
        return List(
            {Page(page), Parameter("client_id", client_id), Parameter("audience", audience)});
      },
      [](const ClientGrantList& page) {
        return SeeListPage(page, &ClientGrantList::ClientGrants, &ClientGrant::GetID);
      },
      [&](ClientGrantList& page) {
        // Matched again here: what the filters kept is checked, not trusted.
        for (auto& grant : page.ClientGrants) {
          if (grant.GetClientID() == client_id && grant.GetAudience() == audience) {
            found.push_back(std::move(grant));
          }
        }
        // Goes on after a match too, as ListFor collects from every page.
        return true;
      });
  if (!status.ok()) return status;
  // No match gives an empty vector with an ok status, not a 404.
  return found;
}

common::StatusOr<ClientGrant> ClientGrantManager::Read(const std::string& id,
                                                       const std::string& client_id,
                                                       const std::string& audience) const {
  auto grants = ListFor(client_id, audience);
  if (!grants.ok()) return grants.status();
  for (auto& grant : *grants) {
    if (grant.GetID() == id) return std::move(grant);
  }
  // Another grant of the same pair is another object: this one is gone.
  return NewManagementError(404, "Not Found", "Client grant not found");
}

}  // namespace management
