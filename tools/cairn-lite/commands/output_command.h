// Outputs: shown after apply, in plans and by `cairn-lite output`.
#pragma once

#include <map>
#include <string>

#include "commands/commands.h"
#include "config/resolve.h"
#include "engine/run.h"
#include "text/json_text.h"

namespace cairn_lite {

// "Outputs:" and one `NAME = VALUE` line each, sensitive ones hidden; ""
// when there are none.
std::string RenderOutputs(const Json& recorded);

// The outputs a plan changes against those recorded, for a person ("" when
// none changes) and for a program ({"NAME": {"action", "before", "after",
// "after_unknown", "sensitive"}}, sensitive values hidden).
std::string RenderOutputChanges(const Json& recorded,
                                const std::map<std::string, OutputValue>& planned);
Json OutputChangesJson(const Json& recorded, const std::map<std::string, OutputValue>& planned);

// `cairn-lite output [NAME] [--json]`.
int OutputCommand(const Options& options);

}  // namespace cairn_lite
