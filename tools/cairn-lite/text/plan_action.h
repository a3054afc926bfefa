// What a plan does with one block: the actions of a managed resource, a data
// source's read or forget, and no-op. The words are the ones the saved plan,
// --json, the apply output and the reports write.
#pragma once

#include <optional>
#include <string_view>

namespace cairn_lite {

enum class PlanAction { kNoOp, kCreate, kUpdate, kReplace, kDelete, kRead, kForget };

// "no-op", "create", "update", "replace", "delete", "read" or "forget".
const char* ActionText(PlanAction action);
std::optional<PlanAction> ParseAction(std::string_view text);

// Json would write an action as its number; its text is what is wanted, so
// putting one in a Json does not compile (the name is the one Json looks for).
template <typename AnyJson>
void to_json(AnyJson& j, PlanAction action) = delete;  // NOLINT(readability-identifier-naming)

}  // namespace cairn_lite
