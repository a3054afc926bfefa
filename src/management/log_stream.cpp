/*
 * Compiles the shared CRUD operations for log streams, with lists read as plain vectors.
 */
#include "management/log_stream.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<LogStream, std::vector<LogStream>>;

}  // namespace management
