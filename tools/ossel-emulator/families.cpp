#include "families.h"

#include "rules_configs_family.h"
#include "rules_family.h"

namespace ossel_emulator {

std::vector<std::unique_ptr<Family>> MakeFamilies() {
  std::vector<std::unique_ptr<Family>> families;
  families.push_back(std::make_unique<RulesFamily>());
  families.push_back(std::make_unique<RulesConfigsFamily>());
  return families;
}

}  // namespace ossel_emulator
