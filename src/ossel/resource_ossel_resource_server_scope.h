// ossel_resource_server_scope: one scope of an API, beside scopes that others
// manage. The service replaces an API's scopes only whole, so every change is
// a read-modify-write of the list, one at a time per API (ossel/keyed_lock.h).
// Its id is "<resource_server_identifier>::<scope>", split at the last "::".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "framework/resource.h"

namespace ossel {

framework::Resource newResourceServerScope();

// The identifier and the scope an id names; none when it has no "::" or
// either side is empty.
std::optional<std::pair<std::string, std::string>> SplitScopeId(const std::string& id);

}  // namespace ossel
