/*
 * Instantiates the CRUD manager for rules in this one source file.
 */
#include "management/rule.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<Rule, RuleList>;

}  // namespace management
