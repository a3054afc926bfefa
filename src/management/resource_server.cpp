/*
 * Instantiates the CRUD manager for resource servers in this one source file.
 */
#include "management/resource_server.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<ResourceServer, ResourceServerList>;

}  // namespace management
