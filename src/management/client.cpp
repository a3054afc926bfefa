/*
 * Compiles the shared CRUD code for clients in one place, and adds the secret rotation that only
 * they have.
 */
#include "management/client.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<Client, ClientList>;

common::StatusOr<Client> ClientManager::RotateSecret(const std::string& id) const {
  return AnswerRecord<Client>(management_, "POST", management_.uri(root_, id, "rotate-secret"));
}

}  // namespace management
