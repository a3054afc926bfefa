/*
 * Converts plan actions to their words and back; both directions go through ActionText, so each
 * word is spelled in one place.
 */
#include "text/plan_action.h"

namespace cairn_lite {

namespace {

// A new action has to be listed here too, or ParseAction will not recognise its word.
constexpr PlanAction kAll[] = {PlanAction::kNoOp,    PlanAction::kCreate, PlanAction::kUpdate,
                               PlanAction::kReplace, PlanAction::kDelete, PlanAction::kRead,
                               PlanAction::kForget};

}  // namespace

const char* ActionText(PlanAction action) {
  switch (action) {
    case PlanAction::kNoOp:
      return "no-op";
    case PlanAction::kCreate:
      return "create";
    case PlanAction::kUpdate:
      return "update";
    case PlanAction::kReplace:
      return "replace";
    case PlanAction::kDelete:
      return "delete";
    case PlanAction::kRead:
      return "read";
    case PlanAction::kForget:
      return "forget";
  }
  // Reached only by a value outside the enumerators.
  return "no-op";
}

std::optional<PlanAction> ParseAction(std::string_view text) {
  for (PlanAction a : kAll) {
    if (text == ActionText(a)) return a;
  }
  return std::nullopt;
}

}  // namespace cairn_lite
