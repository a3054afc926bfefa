// A list that one resource owns element by element must not also be written
// whole on the object that holds it: the two would undo each other's
// changes on every apply. The schema says which attribute names such an
// object (its reference's `owns_list`).
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace cairn_lite {

struct OwnedListConflict {
  std::string address;  // the resource that owns the list
  std::string message;  // "resource.ADDRESS: ..." left out
};

// Every resource whose owning attribute refers (${TYPE.NAME.ATTR}) to a
// declared object whose configuration writes the owned list.
std::vector<OwnedListConflict> OwnedListConflicts(const Configuration& config);

}  // namespace cairn_lite
