#include "management/client_grant.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<ClientGrant, ClientGrantList>;

common::StatusOr<ClientGrant> ClientGrantManager::Read(const std::string& id) const {
  for (int page = 0;; ++page) {
    auto grants = List({Page(page)});
    if (!grants.ok()) return grants.status();
    for (auto& grant : grants->ClientGrants) {
      if (grant.GetID() == id) return std::move(grant);
    }
    if (!grants->HasNext()) break;
  }
  return NewManagementError(404, "Not Found", "Client grant not found");
}

}  // namespace management
