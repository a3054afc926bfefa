// The one place that lists the API families the emulator serves.
#pragma once

#include <memory>
#include <vector>

#include "family.h"

namespace ossel_emulator {

std::vector<std::unique_ptr<Family>> MakeFamilies();

}  // namespace ossel_emulator
