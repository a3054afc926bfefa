/*
 * Turns typed calls into JSON-RPC requests and their answers back into checked values. A call
 * packs its arguments into one params object and hands it to rpc_; a failed call returns its own
 * status, and an answer that came is searched for error diagnostics before its payload is used.
 * Plan and apply each have a waiting and an asynchronous form that share one decoder, so both
 * judge an answer alike. Batch reads also share batch_support_, guarded by batch_mu_, so that one
 * thread finds out whether the plug-in knows the method while the others wait on batch_cv_.
 */
#include "rpc/plugin_client.h"

#include <cstdio>
#include <limits>

#include "protocol/messages.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace key = protocol::key;
namespace method = protocol::method;

using common::Status;

namespace {

// The error summaries joined with "; ", each PrintableMessage when `printable`;
// warnings go to standard error when `warn`.
std::string JoinedErrors(const Json& result, bool printable, bool warn) {
  // An answer without a diagnostics array counts as one without errors. Where a wrong shape must
  // be refused, as for apply, the caller checks it first.
  if (!result.is_object() || !result.contains(key::kDiagnostics) ||
      !result[key::kDiagnostics].is_array()) {
    return "";
  }
  std::string errors;
  for (const auto& d : result[key::kDiagnostics]) {
    if (!d.is_object()) continue;
    // The Json default accepts a member of any type; with a std::string default, value() would
    // throw when the plug-in sends a number here.
    const Json text = d.value(key::kSummary, Json());
    const std::string raw = text.is_string() ? text.get<std::string>() : "";
    // The tenant's words, which must not break or forge a line of ours.
    const std::string summary = printable ? PrintableMessage(raw) : raw;
    // A diagnostic without a severity counts as an error. A warning never enters the joined text,
    // and it is printed in its printable form even when the caller asked for raw errors.
    if (d.value(key::kSeverity, Json("error")) == "warning") {
      if (warn) PrintLabelled(stderr, "Warning", PrintableMessage(raw));
      continue;
    }
    if (!errors.empty()) errors += "; ";
    errors += summary;
  }
  return errors;
}

// The member `name` of an answer moved out of it; null when there is none.
Json Member(Json& answer, const char* name) {
  // The value is moved, not copied, so the answer must not be read for this member afterwards.
  if (!answer.is_object()) return Json();
  auto it = answer.find(name);
  return it == answer.end() ? Json() : std::move(*it);
}

// Uses the same severity rule as JoinedErrors: whatever is not marked "warning" is an error. The
// caller has already made sure that `diagnostics` is an array.
bool HoldsError(const Json& diagnostics) {
  for (const auto& d : diagnostics) {
    if (d.is_object() && d.value(key::kSeverity, Json("error")) != "warning") return true;
  }
  return false;
}

}  // namespace

// Prints the warnings as a side effect, so call it once for an answer: a second call would print
// them again.
Status DiagnosticsStatus(const Json& result) {
  std::string errors = JoinedErrors(result, true, true);
  if (errors.empty()) return Status();
  return Status::Error(errors);
}

// Returns an empty text for a usable result, otherwise a phrase that ApplyAnswerOf puts into its
// error. The checks run from the outside in, because each lookup relies on the shape proved before
// it.
std::string MalformedApplyResult(const Json& result, bool creating) {
  if (!result.is_object()) return "the result is not an object";
  if (result.contains(key::kDiagnostics) && !result[key::kDiagnostics].is_array()) {
    return "\"diagnostics\" is not an array";
  }
  if (!result.contains(key::kNewState)) return "it has no \"new_state\"";
  const Json& state = result[key::kNewState];
  if (state.is_null()) {
    // For an update or a delete, null means the object is gone. For a create it is accepted only
    // beside an error; without one, the plug-in would claim success and name no object to record.
    if (creating && !HoldsError(result.value(key::kDiagnostics, Json::array()))) {
      return "a create without an error returned no object";
    }
    return "";
  }
  if (!state.is_object()) return "\"new_state\" is neither an object nor null";
  if (!state.contains(key::kId) || !state[key::kId].is_string()) {
    return "the id in \"new_state\" is not a string";
  }
  // Only a create is held to a non-empty id. Missing attributes pass for any change, but
  // attributes of another type than an object do not.
  if (creating && state[key::kId].get<std::string>().empty())
    return "the new object has an empty id";
  if (state.contains(key::kAttributes) && !state[key::kAttributes].is_object()) {
    return "\"attributes\" in \"new_state\" is not an object";
  }
  return "";
}

common::StatusOr<std::unique_ptr<PluginClient>> PluginClient::Launch(
    const std::string& path, const std::string& log_path,
    std::chrono::milliseconds inactivity_limit) {
  // Ownership runs in a chain: the started process moves into the RpcClient, which the new
  // PluginClient holds. When the start fails, its status is returned and no client is made.
  auto process = PluginProcess::Start(path, log_path);
  if (!process.ok()) return process.status();
  return std::make_unique<PluginClient>(
      std::make_unique<RpcClient>(std::move(*process), inactivity_limit));
}

common::StatusOr<ProviderSchema> PluginClient::Schema() {
  auto r = rpc_->Call(method::kSchema, {});
  if (!r.ok()) return r.status();
  // No diagnostics are looked for here; the parser alone decides whether the answer is a usable
  // schema.
  return ParseProviderSchema(*r);
}

Status PluginClient::ValidateProviderConfig(const Json& config, const Json& unknown) {
  auto r = rpc_->Call(method::kValidateProviderConfig,
                      {{key::kConfig, config}, {key::kUnknown, unknown}});
  // Two kinds of failure end up in one Status: the call itself failed, or it was answered and the
  // answer's diagnostics hold errors.
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

Status PluginClient::ConfigureProvider(const Json& config) {
  auto r = rpc_->Call(method::kConfigureProvider, {{key::kConfig, config}});
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

Status PluginClient::ValidateResourceConfig(const std::string& type, const Json& config,
                                            const Json& unknown) {
  auto r = rpc_->Call(method::kValidateResourceConfig,
                      {{key::kType, type}, {key::kConfig, config}, {key::kUnknown, unknown}});
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

namespace {

// The plan in a plan_resource_change result.
common::StatusOr<PlanAnswer> PlanAnswerOf(common::StatusOr<Json> r) {
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  PlanAnswer plan;
  const Json& j = *r;
  // The action is the one member a plan cannot do without. The check comes before the lookup
  // because operator[] on a const Json has undefined behaviour for a missing key.
  if (!j.is_object() || !j.contains(key::kAction) || !j[key::kAction].is_string()) {
    return Status::Error("plug-in plan answer without an action");
  }
  const auto action = ParseAction(j[key::kAction].get<std::string>());
  if (!action) return Status::Error("plug-in plan answer with an unknown action");
  plan.action = *action;
  Json& answer = *r;
  if (auto it = answer.find(key::kPlannedState); it != answer.end()) {
    plan.planned_state = std::move(*it);
  }
  // A missing member, or one that is not an array, leaves the empty array that PlanAnswer starts
  // with, so users of the plan can iterate without checking.
  if (auto it = answer.find(key::kUnknown); it != answer.end() && it->is_array()) {
    plan.unknown = std::move(*it);
  }
  if (auto it = answer.find(key::kRequiresReplace); it != answer.end() && it->is_array()) {
    plan.requires_replace = std::move(*it);
  }
  return plan;
}

}  // namespace

common::StatusOr<PlanAnswer> PluginClient::PlanResourceChange(const std::string& type,
                                                              const Json& prior, const Json& config,
                                                              const Json& unknown) {
  return PlanAnswerOf(rpc_->Call(method::kPlanResourceChange, {{key::kType, type},
                                                               {key::kPriorState, prior},
                                                               {key::kConfig, config},
                                                               {key::kUnknown, unknown}}));
}

void PluginClient::PlanResourceChangeAsync(const std::string& type, const Json& prior,
                                           const Json& config, const Json& unknown, PlanDone done) {
  // Both forms must send the same parameters, so a member added to one belongs in the other. The
  // flag for a sent request is ignored below, as PlanAnswer has no field for it.
  rpc_->CallAsync(method::kPlanResourceChange,
                  {{key::kType, type},
                   {key::kPriorState, prior},
                   {key::kConfig, config},
                   {key::kUnknown, unknown}},
                  [done = std::move(done)](common::StatusOr<Json> r, bool) {
                    done(PlanAnswerOf(std::move(r)));
                  });
}

namespace {

// The answer to apply_resource_change from its call's outcome.
ApplyAnswer ApplyAnswerOf(common::StatusOr<Json> r, bool sent, const Json& prior, bool creating) {
  // Covers three cases: no answer, a malformed one and a well-formed one. Only the last sets
  // `answered`. For example, a create whose request went out but whose call failed gives new_state
  // null (the prior state), an error status, sent true and answered false.
  ApplyAnswer out;
  out.sent = sent;
  if (!r.ok()) {
    // Nothing is known about the outcome: keep what we had.
    out.new_state = prior;
    out.status = r.status();
    return out;
  }
  const std::string malformed = MalformedApplyResult(*r, creating);
  if (!malformed.empty()) {
    // A protocol fault: what the tenant did cannot be told from it.
    out.new_state = prior;
    out.status = Status::Error("the plug-in's answer to apply_resource_change is malformed (" +
                               malformed + "); what the tenant did is unknown");
    return out;
  }
  out.answered = true;
  // MalformedApplyResult has shown that the result is an object and that diagnostics, if present,
  // are an array, so both can be used directly here. One flagged diagnostic is enough to mark the
  // whole outcome unknown.
  if (auto it = r->find(key::kDiagnostics); it != r->end()) {
    for (const auto& d : *it) {
      if (d.is_object() && d.value(key::kOutcomeUnknown, false) == true) out.outcome_unknown = true;
    }
  }
  // Taken over even when the diagnostics hold errors, so that a change that failed halfway still
  // records what exists.
  out.new_state = std::move((*r)[key::kNewState]);
  out.status = DiagnosticsStatus(*r);
  // A second pass over the same diagnostics, for the raw text. It is silent, since
  // DiagnosticsStatus has just printed the warnings.
  out.error_as_sent = JoinedErrors(*r, false, false);
  return out;
}

}  // namespace

ApplyAnswer PluginClient::ApplyResourceChange(const std::string& type, const Json& prior,
                                              const Json& planned, const Json& unknown,
                                              const Json& config) {
  bool sent = false;
  auto r = rpc_->Call(method::kApplyResourceChange,
                      {{key::kType, type},
                       {key::kPriorState, prior},
                       {key::kPlannedState, planned},
                       {key::kUnknown, unknown},
                       {key::kConfig, config}},
                      &sent);
  // Prior null with a planned state is a create, prior and planned both set is an update or a
  // replacement, and planned null is a delete, for which a null new_state is a proper answer.
  return ApplyAnswerOf(std::move(r), sent, prior, prior.is_null() && !planned.is_null());
}

void PluginClient::ApplyResourceChangeAsync(const std::string& type, const Json& prior,
                                            const Json& planned, const Json& unknown,
                                            const Json& config, ApplyDone done) {
  // Worked out now because the completion may run after this method has returned, when the
  // caller's references may be gone. For the same reason the lambda holds its own copy of `prior`.
  const bool creating = prior.is_null() && !planned.is_null();
  rpc_->CallAsync(method::kApplyResourceChange,
                  {{key::kType, type},
                   {key::kPriorState, prior},
                   {key::kPlannedState, planned},
                   {key::kUnknown, unknown},
                   {key::kConfig, config}},
                  [prior, creating, done = std::move(done)](common::StatusOr<Json> r, bool sent) {
                    done(ApplyAnswerOf(std::move(r), sent, prior, creating));
                  });
}

namespace {

// The "requests" of an answer; unset when it is missing or no count.
RequestCount RequestsOf(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto it = result.find(key::kRequests);
  if (it == result.end() || !it->is_number_integer()) return std::nullopt;
  // The library keeps unsigned and signed integers apart, and is_number_integer is true for both.
  // Reading an unsigned value as signed could wrap: 18446744073709551615 would become -1, but here
  // it leaves the count unset. A count of 12 is returned as 12, while -3 and 2.0 are unset.
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  const auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return n;
}

// JSON-RPC's code for a method the server does not know.
constexpr long long kMethodNotFound = -32601;

}  // namespace

common::StatusOr<Json> PluginClient::ReadResource(const std::string& type, const Json& state,
                                                  RequestCount* requests) {
  auto r = rpc_->Call(method::kReadResource, {{key::kType, type}, {key::kState, state}});
  // Set before the early returns, so the caller gets the count even when the diagnostics hold an
  // error, and never keeps a stale one when the call failed.
  if (requests) *requests = r.ok() ? RequestsOf(*r) : std::nullopt;
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  return Member(*r, key::kNewState);
}

common::StatusOr<BatchRead> PluginClient::ReadResources(const std::string& type,
                                                        const std::vector<CompactJson>& states) {
  {
    // The first call asks whether the plug-in knows the method; the others
    // wait for its answer rather than ask too.
    std::unique_lock<std::mutex> lock(batch_mu_);
    // Passing this wait means the answer is yes, no or still unknown. With unknown, this thread
    // becomes the one that asks. The lock ends with the block, so it is not held during the call
    // and batches can overlap once support is known.
    batch_cv_.wait(lock, [&] { return batch_support_ != BatchSupport::kAsking; });
    if (batch_support_ == BatchSupport::kNo) return BatchRead{false, {}, std::nullopt};
    if (batch_support_ == BatchSupport::kUnknown) batch_support_ = BatchSupport::kAsking;
  }
  // Each result is taken out of the answer as soon as it is parsed, kept
  // compact, and dropped from the answer's tree: a batch holds thousands of
  // states. Shared with the filter, which runs on the thread that reads.
  struct Taken {
    std::vector<common::StatusOr<CompactJson>> results;
    std::string result_key, results_key;  // the members being parsed, at depths 1 and 2
  };
  auto taken = std::make_shared<Taken>();
  taken->results.reserve(states.size());
  // Depth counts the enclosing containers. In {"result": {"results": [{...}, {...}]}} the key
  // "result" comes at depth 1, "results" at depth 2 and each element at depth 3. Keys inside an
  // element lie deeper and so do not disturb the two remembered names.
  Json::parser_callback_t filter = [taken](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::key && (depth == 1 || depth == 2) && parsed.is_string()) {
      (depth == 1 ? taken->result_key : taken->results_key) = parsed.get<std::string>();
      return true;
    }
    const bool item =
        depth == 3 && taken->result_key == "result" && taken->results_key == key::kResults;
    // At a start event the element has no content yet, so it is let through and handled at its end
    // event, which reports the same depth.
    if (!item || event == Event::object_start || event == Event::array_start || event == Event::key)
      return true;
    // A scalar or a list still takes up one entry, as an error. Each element must add exactly one,
    // or the later results would shift to the wrong states.
    if (!parsed.is_object()) {
      taken->results.emplace_back(
          Status::Error("the plug-in's answer to read_resources holds a result that is not an "
                        "object"));
      return false;
    }
    Status item_status = DiagnosticsStatus(parsed);
    if (!item_status.ok()) {
      taken->results.emplace_back(std::move(item_status));
    } else {
      const auto state = parsed.find(key::kNewState);
      taken->results.emplace_back(CompactJson(state != parsed.end() ? *state : Json()));
    }
    // Returning false makes the parser discard the element, which keeps the tree small while the
    // rest of the answer is read.
    return false;
  };
  std::optional<long long> code;
  auto r = rpc_->Call(method::kReadResources, {{key::kType, type}, {key::kStates, states}}, nullptr,
                      &code, filter);
  {
    std::lock_guard<std::mutex> lock(batch_mu_);
    // Only the asking thread can find kAsking here, since the others are held at the wait above.
    // An error code other than method-not-found still proves that the plug-in knows the method, so
    // it counts as yes.
    if (batch_support_ == BatchSupport::kAsking) {
      // A call that got no answer at all tells nothing: the next one asks.
      batch_support_ = r.ok()                    ? BatchSupport::kYes
                       : code == kMethodNotFound ? BatchSupport::kNo
                       : code.has_value()        ? BatchSupport::kYes
                                                 : BatchSupport::kUnknown;
    }
    // Needed after a failed call too: when support is unknown again, one of the woken threads
    // becomes the next to ask. Without the wake-up they would wait forever.
    batch_cv_.notify_all();
  }
  if (!r.ok()) {
    // Not an error for the caller, who is told to read the states one by one instead.
    if (code == kMethodNotFound) return BatchRead{false, {}, std::nullopt};
    return r.status();
  }
  // These are the diagnostics of the call as a whole and fail the batch; those of a single element
  // went into its own entry in the filter.
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  BatchRead out;
  out.requests = RequestsOf(*r);
  // The filter left the array, emptied, where the answer has one.
  const bool listed =
      r->is_object() && r->contains(key::kResults) && (*r)[key::kResults].is_array();
  // Position is the only link between a result and its state, so 3 results for 4 states fail the
  // call. The array check is needed as well, because the filter would also collect the members of
  // an object named "results".
  if (!listed || taken->results.size() != states.size()) {
    return Status::Error("the plug-in's answer to read_resources holds " +
                         (listed ? std::to_string(taken->results.size()) : "no") + " results for " +
                         std::to_string(states.size()) + " states");
  }
  out.results = std::move(taken->results);
  return out;
}

common::StatusOr<Json> PluginClient::ImportResource(const std::string& type,
                                                    const std::string& id) {
  auto r = rpc_->Call(method::kImportResource, {{key::kType, type}, {key::kId, id}});
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  // An import answers under "state", where a read uses "new_state".
  return Member(*r, key::kState);
}

namespace {

// The "ids" of a list_resource_ids or find_resource_ids answer.
common::StatusOr<std::vector<std::string>> IdsOf(const common::StatusOr<Json>& r,
                                                 const char* method) {
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  std::vector<std::string> ids;
  // Stands in for a missing "ids", which thus reads as an empty list. Working through a pointer
  // avoids copying the array from the answer.
  static const Json kNone = Json::array();
  const Json* found = &kNone;
  if (r->is_object()) {
    if (auto it = r->find(key::kIds); it != r->end()) found = &*it;
  }
  const Json& list = *found;
  if (!list.is_array()) return Status::Error(std::string(method) + ": \"ids\" is not an array");
  for (const auto& id : list) {
    // One bad id refuses the whole list, so a caller never works with a list that is silently too
    // short.
    if (!id.is_string()) return Status::Error(std::string(method) + ": an id that is not a text");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

common::StatusOr<ListedResources> PluginClient::ListResourceIds(const std::string& type,
                                                                bool with_states) {
  static const Json kWithStates = true;
  auto r = with_states ? rpc_->Call(method::kListResourceIds,
                                    {{key::kType, type}, {key::kStates, kWithStates}})
                       : rpc_->Call(method::kListResourceIds, {{key::kType, type}});
  auto ids = IdsOf(r, method::kListResourceIds);
  if (!ids.ok()) return ids.status();
  ListedResources out;
  out.ids = std::move(*ids);
  // Dereferencing `r` is valid here because IdsOf returns ids only when the call succeeded.
  out.requests = RequestsOf(*r);
  // Leaves `states` unset rather than empty, so the caller can tell "not given" from "given for no
  // ids".
  if (!with_states || !r->is_object() || !r->contains(key::kStates)) return out;
  const Json& states = (*r)[key::kStates];
  // States are matched to ids by position, so 2 states for 3 ids cannot be assigned and fail the
  // call.
  if (!states.is_array() || states.size() != out.ids.size()) {
    return Status::Error("list_resource_ids: \"states\" does not match \"ids\"");
  }
  std::vector<Json> listed;
  listed.reserve(states.size());
  for (const auto& state : states) {
    // Null is allowed and stands for an object that is gone; any other state needs a text as its
    // id. Attributes are not checked here.
    if (!state.is_null() && (!state.is_object() || !state.value(key::kId, Json()).is_string())) {
      return Status::Error("list_resource_ids: a state without an id");
    }
    listed.push_back(state);
  }
  out.states = std::move(listed);
  return out;
}

common::StatusOr<std::vector<std::string>> PluginClient::FindResourceIds(const std::string& type,
                                                                         const Json& config) {
  // An answer without "ids" gives an empty list, the same as a search that matched nothing.
  return IdsOf(rpc_->Call(method::kFindResourceIds, {{key::kType, type}, {key::kConfig, config}}),
               method::kFindResourceIds);
}

Status PluginClient::ValidateDataSourceConfig(const std::string& type, const Json& config,
                                              const Json& unknown) {
  auto r = rpc_->Call(method::kValidateDataSourceConfig,
                      {{key::kType, type}, {key::kConfig, config}, {key::kUnknown, unknown}});
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

common::StatusOr<Json> PluginClient::ReadDataSource(const std::string& type, const Json& config) {
  auto r = rpc_->Call(method::kReadDataSource, {{key::kType, type}, {key::kConfig, config}});
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  Json state = Member(*r, key::kState);
  // Stricter than ImportResource: a missing or null state is an error here. The object test must
  // come first, since the lookups after it need an object, and missing attributes become null and
  // fail the last test.
  if (!state.is_object() || !state.contains(key::kId) || !state[key::kId].is_string() ||
      !state.value(key::kAttributes, Json()).is_object()) {
    return Status::Error(
        "the plug-in's answer to read_data_source holds no state with an id and "
        "attributes");
  }
  return state;
}

}  // namespace cairn_lite
