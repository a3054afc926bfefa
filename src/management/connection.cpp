/*
 * Looks up a connection by name with the filtered List of CrudManager and makes a 404 of an empty
 * page. A failed List keeps its own status.
 */
#include "management/connection.h"

#include "management/crud_manager_impl.h"
#include "management/management_error.h"

namespace management {

template class CrudManager<Connection, ConnectionList>;

common::StatusOr<Connection> ConnectionManager::ReadByName(const std::string& name) const {
  auto page = List({Parameter("name", name)});
  if (!page.ok()) return page.status();
  if (page->Connections.empty()) {
    return NewManagementError(404, "Not Found", "Connection not found");
  }
  // Moved out, as the page is dropped on return.
  return std::move(page->Connections.front());
}

}  // namespace management
