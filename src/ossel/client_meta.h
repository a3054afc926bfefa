// The configured management client, as the framework hands it to callbacks.
#pragma once

#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "management/management.h"

namespace ossel {

inline management::Management& Api(const std::any& meta) {
  const auto* api = std::any_cast<std::shared_ptr<management::Management>>(&meta);
  if (api == nullptr || *api == nullptr) {
    std::fprintf(stderr, "resource callback ran without a configured management client\n");
    std::abort();
  }
  return **api;
}

}  // namespace ossel
