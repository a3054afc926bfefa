// One planned change of one resource.
#pragma once

#include <string>
#include <vector>

#include "text/address.h"
#include "text/json_text.h"
#include "text/plan_action.h"

namespace cairn_lite {

struct Change {
  std::string address;
  std::string type;
  std::string name;
  PlanAction action = PlanAction::kNoOp;
  // Compact, as a plan holds one of each per resource: parsed where read.
  CompactJson prior = Json();             // {"id","attributes"} or null
  CompactJson planned = Json();           // {"id","attributes"} or null
  Json unknown = Json::array();           // paths of `planned` not known before apply
  Json requires_replace = Json::array();  // attribute paths forcing a replacement
  bool configured = false;                // false: in state only, planned for deletion
  std::vector<std::string> depends_on;    // for the state: what this resource references
  CompactJson config = Json();            // the configuration the plan was made from
  Json config_unknown = Json::array();    // its paths that waited for another resource
  // A data source (engine/data_reader.h), never a change of the tenant:
  // kRead (at plan time when `planned` holds its values, else during the
  // apply) or kForget (its entry leaves the state).
  ResourceMode mode = ResourceMode::kManaged;

  bool IsData() const { return mode == ResourceMode::kData; }
};

inline bool IsChange(const Change& c) { return !c.IsData() && c.action != PlanAction::kNoOp; }

}  // namespace cairn_lite
