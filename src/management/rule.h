// Rules: named scripts with an execution order and an enabled flag.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

// Defines the rule record, the page that lists rules and the manager that serves them under the
// "rules" path. All requests come from the generic CRUD base; this class supplies only the types
// and the path.
class Management;

// Order is optional, so a rule without one differs from a rule whose order is 0.
#define OSSEL_RULE_FIELDS(X)                                  \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)         \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)     \
  X(std::optional<std::string>, Script, "script", kOmitEmpty) \
  X(std::optional<long long>, Order, "order", kOmitEmpty)     \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty)

struct Rule {
  OSSEL_RECORD_BODY(Rule, OSSEL_RULE_FIELDS)
};

// Paging fields first, then the records under "rules".
#define OSSEL_RULE_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)            \
  X(wire::List<Rule>, Rules, "rules", kOmitEmpty)

struct RuleList {
  OSSEL_PAGE_RECORD_BODY(RuleList, OSSEL_RULE_LIST_FIELDS)
};

class RuleManager : public CrudManager<Rule, RuleList> {
 public:
  explicit RuleManager(const Management& management) : CrudManager(management, "rules") {}
};

}  // namespace management
