// What apply and destroy tell while they run (engine/apply_events.h): lines
// for a person, or one JSON object per line for a program (--json). Each
// line is written whole, whichever thread writes it.
#pragma once

#include <memory>

#include "engine/apply_events.h"
#include "output/plan_output.h"

namespace cairn_lite {

// The text on standard output that a person reads.
std::unique_ptr<ApplyOutput> NewHumanApplyOutput(const RenderStyle& style);

// One JSON object per line on standard output, nothing else there. No
// attribute value is written, so no sensitive one can be.
std::unique_ptr<ApplyOutput> NewJsonApplyOutput();

}  // namespace cairn_lite
