#include "management/client_grant.h"

#include <optional>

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
            found = std::move(grant);
            return false;
          }
        }
        return true;
      });
  if (!status.ok()) return status;
  if (found) return std::move(*found);
  return NewManagementError(404, "Not Found", "Client grant not found");
}

}  // namespace management
