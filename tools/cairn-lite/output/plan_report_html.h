// A saved plan as one static page for review: no script, no request, every
// text from the configuration, the state or the tenant escaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/json_text.h"

namespace cairn_lite {

// The one escaper of the page: & < > " ' as character references, so a
// text is text in an element and in a quoted attribute alike.
std::string HtmlEscaped(std::string_view text);

struct PlanReport {
  std::string plan_file;
  // What `show FILE --json` prints, secrets already hidden: "changes",
  // "data", "summary", "output_changes", "moved".
  Json plan = Json::object();
  // The drift in the shape of "changes", secrets hidden the same way:
  // "before" recorded, "after" in the tenant (null when it is gone).
  Json drift = Json::array();
  std::string config_digest;
  std::string lineage;
  long long serial = 0;
  std::vector<std::string> targets;
  std::string created_at;  // empty: not recorded
  std::string made_by;
  std::string graph_svg;  // Graphviz's SVG; empty: `graph_note` says why
  std::string graph_note;
};

std::string RenderPlanReport(const PlanReport& report);

}  // namespace cairn_lite
