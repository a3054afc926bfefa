/*
 * Answers the provider's protocol requests by turning JSON params into calls on the provider's
 * schemas and callbacks, and their results back into JSON. Dispatch checks the outer shape and
 * Route picks a handler, which reads its members through Params and stops at the first malformed
 * one before touching anything else. Malformed requests come back as an RpcError, while failures
 * in serving a well-formed one travel as diagnostics inside a normal result. ConfigureProvider
 * stores the value the configure callback returns. Handlers that apply, read, import, list or find
 * need that value and answer with an error diagnostic until it exists, while schema, validation
 * and planning work without it.
 */
#include "framework/provider_dispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/call_record.h"
#include "framework/data_source.h"
#include "framework/lifecycle.h"
#include "protocol/messages.h"

namespace framework {

namespace key = protocol::key;
namespace method = protocol::method;

using plugin_server::kInternalError;
using plugin_server::kInvalidParams;
using plugin_server::kMethodNotFound;
using plugin_server::RpcError;
using plugin_server::RpcResult;

namespace {

// Runs from the constructor's initializer list, so a definition that CheckProvider rejects ends
// the process before any request can be served. Handlers can therefore rely on whatever
// CheckProvider enforces.
Provider Checked(Provider provider) {
  if (common::Status s = CheckProvider(provider); !s.ok()) {
    std::fprintf(stderr, "invalid provider definition: %s\n", s.message().c_str());
    std::abort();
  }
  return provider;
}

// Prefixes the member with "params.", so member "config" and "must be an object or null" give
// "params.config must be an object or null".
RpcError BadParam(const std::string& member, const std::string& what) {
  return RpcError{kInvalidParams, "params." + member + " " + what};
}

nlohmann::json DiagnosticsJson(const std::vector<Diagnostic>& diagnostics) {
  // Starts as an explicit array because a default json value is null; with no diagnostics the
  // answer must still hold [].
  nlohmann::json out = nlohmann::json::array();
  for (const auto& d : diagnostics) out.push_back(ToJson(d));
  return out;
}

nlohmann::json PathsJson(const std::vector<Path>& paths) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& p : paths) out.push_back(p);
  return out;
}

// For requests that were well formed but could not be served: one error without a path, with
// outcome_unknown left false. The RPC itself still succeeds.
nlohmann::json OneError(const std::string& summary) {
  return nlohmann::json::array({ToJson(Diagnostic{"error", summary, {}})});
}

// Reads the members of a request, remembering the first that is malformed.
class Params {
 public:
  // Keeps a reference, so the request must outlive this object and every view it hands out.
  explicit Params(const nlohmann::json& params) : params_(params) {}

  // An object or null member; missing counts as null. The members returned
  // are views into the request (or a shared null), not copies.
  const nlohmann::json& ObjectOrNull(const std::string& member) {
    const nlohmann::json& value = Get(member);
    // A wrong type is recorded but the value is still returned, so callers have to look at error()
    // before using what they got.
    if (!value.is_null() && !value.is_object()) Fail(member, "must be an object or null");
    return value;
  }
  // A state: null or {"id": TEXT, "attributes": OBJECT}.
  const nlohmann::json& State(const std::string& member) {
    const nlohmann::json& value = ObjectOrNull(member);
    if (!value.is_object()) return value;
    // contains() comes first because operator[] on a const json object has undefined behaviour
    // when the key is missing.
    if (!value.contains(key::kId) || !value[key::kId].is_string()) {
      Fail(member + ".id", "must be a string");
    }
    // Missing and null attributes both pass; only another non-object type, such as a list or a
    // number, is refused.
    if (value.contains(key::kAttributes) && !value[key::kAttributes].is_object() &&
        !value[key::kAttributes].is_null()) {
      Fail(member + ".attributes", "must be an object");
    }
    return value;
  }
  // An optional bool; missing or null counts as false.
  bool Flag(const std::string& member) {
    const nlohmann::json& value = Get(member);
    if (value.is_null()) return false;
    if (!value.is_boolean()) {
      Fail(member, "must be a bool");
      return false;
    }
    return value.get<bool>();
  }
  // An array of states, each as State takes it.
  std::vector<nlohmann::json> States(const std::string& member) {
    std::vector<nlohmann::json> out;
    const nlohmann::json& value = Get(member);
    // Unlike Paths, a missing or null member is a failure here: the list of states is required,
    // though it may be empty.
    if (!value.is_array()) {
      Fail(member, "must be an array of states");
      return out;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      const nlohmann::json& state = value[i];
      // Puts the index in the message, so a bad id in the third element is reported as
      // "params.states[2].id must be a string".
      const std::string at = member + "[" + std::to_string(i) + "]";
      if (!state.is_null() && !state.is_object()) Fail(at, "must be an object or null");
      if (state.is_object()) {
        if (!state.contains(key::kId) || !state[key::kId].is_string()) {
          Fail(at + ".id", "must be a string");
        }
        if (state.contains(key::kAttributes) && !state[key::kAttributes].is_object() &&
            !state[key::kAttributes].is_null()) {
          Fail(at + ".attributes", "must be an object");
        }
      }
      // Null elements are kept so that positions in the list still match the request. Malformed
      // ones are copied too, which is why the caller checks error() before using the list.
      out.push_back(state);
    }
    return out;
  }
  std::string Text(const std::string& member) {
    const nlohmann::json& value = Get(member);
    // A required member: missing or null fails like any other non-string. An empty string passes,
    // and "" is also what a failure returns, so only error() tells the two apart.
    if (!value.is_string()) {
      Fail(member, "must be a string");
      return "";
    }
    return value.get<std::string>();
  }
  std::vector<Path> Paths(const std::string& member) {
    std::vector<Path> out;
    const nlohmann::json& value = Get(member);
    // Leaving the member out means no paths, which is not an error.
    if (value.is_null()) return out;
    if (!value.is_array()) {
      Fail(member, "must be an array of paths");
      return out;
    }
    for (const auto& p : value) {
      bool ok = p.is_array() && !p.empty();
      // Steps are object keys or array indexes. ["attributes", "tags", 0] passes, while [], a step
      // of -1 and a step of 1.5 all fail.
      for (const auto& step : p) ok = ok && (step.is_string() || step.is_number_unsigned());
      if (!ok) {
        Fail(member, "must be an array of paths (arrays of keys and indexes)");
        // One bad path drops those already gathered, so a partial list is never returned.
        return {};
      }
      out.push_back(p);
    }
    return out;
  }

  const std::optional<RpcError>& error() const { return error_; }
  void Fail(const std::string& member, const std::string& what) {
    // The first failure wins. Handlers read all their members and check once at the end, so a bad
    // type followed by a bad config is reported as the bad type.
    if (!error_) error_ = BadParam(member, what);
  }

 private:
  const nlohmann::json& Get(const std::string& member) const {
    // Static because callers receive a reference, which has to stay valid after this function
    // returns. It is const, so concurrent requests can share it.
    static const nlohmann::json kMissing;
    // Dispatch lets null params through; every member then reads as missing.
    if (!params_.is_object()) return kMissing;
    auto it = params_.find(member);
    return it == params_.end() ? kMissing : *it;
  }

  const nlohmann::json& params_;
  std::optional<RpcError> error_;
};

}  // namespace

ProviderDispatcher::ProviderDispatcher(Provider provider)
    : provider_(Checked(std::move(provider))) {}

// A callback that throws is answered by the message loop, the one place
// exceptions are caught.
RpcResult ProviderDispatcher::Dispatch(const std::string& method, const nlohmann::json& params) {
  // Null stands for a request without params. Each handler then decides through Params which
  // members it can do without.
  if (!params.is_null() && !params.is_object()) {
    return RpcError{kInvalidParams, "params must be an object"};
  }
  return Route(method, params);
}

RpcResult ProviderDispatcher::Route(const std::string& method, const nlohmann::json& params) {
  // The parameter and the namespace alias share the name "method". This compiles because a name
  // before :: is looked up only among namespaces and types.
  if (method == method::kSchema) return Schema();
  if (method == method::kValidateProviderConfig) return ValidateProviderConfig(params);
  if (method == method::kConfigureProvider) return ConfigureProvider(params);
  if (method == method::kValidateResourceConfig) return ValidateResourceConfig(params);
  if (method == method::kPlanResourceChange) return PlanResourceChange(params);
  if (method == method::kApplyResourceChange) return ApplyResourceChange(params);
  if (method == method::kReadResource) return ReadResourceState(params);
  if (method == method::kReadResources) return ReadResourceStates(params);
  if (method == method::kImportResource) return ImportResourceState(params);
  if (method == method::kListResourceIds) return ListResourceIds(params);
  if (method == method::kFindResourceIds) return FindResourceIds(params);
  if (method == method::kValidateDataSourceConfig) return ValidateDataSourceConfig(params);
  if (method == method::kReadDataSource) return ReadDataSource(params);
  return RpcError{kMethodNotFound, "method not found: " + method};
}

RpcResult ProviderDispatcher::Schema() const {
  nlohmann::json resources = nlohmann::json::object();
  nlohmann::json listable = nlohmann::json::array();
  nlohmann::json findable = nlohmann::json::array();
  for (const auto& [type, r] : provider_.resources) {
    // A resource counts as updatable only when it has an update callback. The provider's own
    // schema and data sources are passed as not updatable.
    resources[type] = SchemaToJson(r.schema, static_cast<bool>(r.update));
    if (r.lister) listable.push_back(type);
    if (r.finder) findable.push_back(type);
  }
  nlohmann::json data_sources = nlohmann::json::object();
  for (const auto& [type, source] : provider_.data_sources) {
    data_sources[type] = SchemaToJson(source.schema, false);
  }
  return nlohmann::json{{key::kProvider, SchemaToJson(provider_.schema, false)},
                        {key::kResources, std::move(resources)},
                        {key::kDataSources, std::move(data_sources)},
                        {key::kListable, std::move(listable)},
                        {key::kFindable, std::move(findable)}};
}

RpcResult ProviderDispatcher::ValidateProviderConfig(const nlohmann::json& params) const {
  Params p(params);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  std::vector<Path> unknown = p.Paths(key::kUnknown);
  if (p.error()) return *p.error();
  auto diagnostics = ValidateConfig(provider_.schema, config, unknown, "provider");
  return nlohmann::json{{key::kDiagnostics, DiagnosticsJson(diagnostics)}};
}

// Validates the configuration as written, then fills in defaults and runs the configure callback.
// A failure at any of these steps returns before the stored value is touched, so an earlier
// successful configuration stays in force.
RpcResult ProviderDispatcher::ConfigureProvider(const nlohmann::json& params) {
  Params p(params);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  if (p.error()) return *p.error();
  auto diagnostics = ValidateConfig(provider_.schema, config, {}, "provider");
  if (HasError(diagnostics))
    return nlohmann::json{{key::kDiagnostics, DiagnosticsJson(diagnostics)}};
  ResourceData settings(provider_.schema, nullptr, WithDefaults(provider_.schema, config), {}, "",
                        false);
  common::StatusOr<std::any> meta = provider_.configure(settings);
  if (!meta.ok()) return nlohmann::json{{key::kDiagnostics, OneError(meta.status().message())}};
  {
    // Taken only after the callback has finished, so other requests are not held up while it runs.
    // Requests that already hold the old value keep it alive through their shared_ptr until they
    // are done.
    std::unique_lock lock(meta_mutex_);
    meta_ = std::make_shared<const std::any>(std::move(meta).value());
  }
  return nlohmann::json{{key::kDiagnostics, nlohmann::json::array()}};
}

// Returns a copy of the pointer made under the shared lock, null before the first successful
// configure. Callers hold that copy for the whole call, so a reconfigure in the meantime cannot
// destroy the value they are using.
std::shared_ptr<const std::any> ProviderDispatcher::Meta() const {
  std::shared_lock lock(meta_mutex_);
  return meta_;
}

namespace {

// The resource named by params.type, or null after recording the fault.
const Resource* FindResource(const Provider& provider, Params& p, std::string& type) {
  // Null is returned only with an error recorded in `p`. Handlers go on reading their other
  // members first and dereference the result only after checking p.error(). The pointer refers
  // into the provider's own map.
  type = p.Text(key::kType);
  if (p.error()) return nullptr;
  auto it = provider.resources.find(type);
  if (it == provider.resources.end()) {
    p.Fail(key::kType, "names no resource type of this provider: " + type);
    return nullptr;
  }
  return &it->second;
}

const char kNotConfigured[] = "the provider is not configured";

// The state import then read would give each id, in the order of `ids`;
// none when any of them fails or is gone by the time it is read, so that
// the host reads each and meets the fault itself.
std::optional<nlohmann::json> ListedStates(const Resource& resource,
                                           const std::vector<std::string>& ids,
                                           const std::any& meta) {
  // All imports finish before the first read, so ReadResources gets the whole list at once and can
  // use the batch read. No ids gives an empty array, not nullopt.
  std::vector<nlohmann::json> imported;
  for (const std::string& id : ids) {
    ApplyResult import = ImportResource(resource, id, meta);
    if (HasError(import.diagnostics) || !import.new_state.is_object()) return std::nullopt;
    imported.push_back(std::move(import.new_state));
  }
  nlohmann::json states = nlohmann::json::array();
  for (ApplyResult& read : ReadResources(resource, imported, meta)) {
    if (HasError(read.diagnostics) || !read.new_state.is_object()) return std::nullopt;
    states.push_back(std::move(read.new_state));
  }
  return states;
}

// `state_member` is the key the state goes under, since apply and read answer with kNewState but
// import and data sources with kState.
nlohmann::json ApplyJson(const ApplyResult& r, const char* state_member) {
  return nlohmann::json{{state_member, r.new_state},
                        {key::kDiagnostics, DiagnosticsJson(r.diagnostics)}};
}

}  // namespace

RpcResult ProviderDispatcher::ValidateResourceConfig(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  std::vector<Path> unknown = p.Paths(key::kUnknown);
  if (p.error()) return *p.error();
  return nlohmann::json{
      {key::kDiagnostics, DiagnosticsJson(ValidateResource(*r, config, unknown, type))}};
}

RpcResult ProviderDispatcher::PlanResourceChange(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  const nlohmann::json& prior = p.State(key::kPriorState);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  std::vector<Path> unknown = p.Paths(key::kUnknown);
  if (p.error()) return *p.error();
  PlanResult plan = PlanChange(*r, type, prior, config, unknown);
  return nlohmann::json{{key::kAction, plan.action},
                        {key::kPlannedState, plan.planned_state},
                        {key::kUnknown, PathsJson(plan.unknown)},
                        {key::kRequiresReplace, PathsJson(plan.requires_replace)},
                        {key::kDiagnostics, DiagnosticsJson(plan.diagnostics)}};
}

RpcResult ProviderDispatcher::ApplyResourceChange(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  const nlohmann::json& prior = p.State(key::kPriorState);
  const nlohmann::json& planned = p.State(key::kPlannedState);
  std::vector<Path> unknown = p.Paths(key::kUnknown);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  if (p.error()) return *p.error();
  auto meta = Meta();
  // Nothing was applied, so the prior state is handed back as the new one; a null here would tell
  // the host the resource is gone.
  if (!meta)
    return nlohmann::json{{key::kNewState, prior}, {key::kDiagnostics, OneError(kNotConfigured)}};
  return ApplyJson(ApplyChange(*r, prior, planned, unknown, *meta, config), key::kNewState);
}

RpcResult ProviderDispatcher::ReadResourceState(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  const nlohmann::json& state = p.State(key::kState);
  if (p.error()) return *p.error();
  auto meta = Meta();
  if (!meta) {
    // Hands back the state it was given, since null would mean the resource is gone, and reports
    // zero requests because none were sent.
    return nlohmann::json{{key::kNewState, state},
                          {key::kDiagnostics, OneError(kNotConfigured)},
                          {key::kRequests, 0}};
  }
  common::CallRecord call(/*remember_reads=*/true);
  // Must be in place before the read for its requests to be counted. It is declared after `call`,
  // so it is destroyed first and never outlives the record it points to.
  const common::CallScope scope(&call);
  nlohmann::json answer = ApplyJson(ReadResource(*r, state, *meta), key::kNewState);
  // Read in a separate statement after the answer is built, so the count covers the whole read.
  answer[key::kRequests] = call.requests();
  return answer;
}

// An unknown type is answered here as a diagnostic with no results, not as an RpcError, so
// FindResource is not used. Top-level diagnostics are for failures of the whole call; a state that
// fails to read carries its own inside its result.
RpcResult ProviderDispatcher::ReadResourceStates(const nlohmann::json& params) const {
  Params p(params);
  const std::string type = p.Text(key::kType);
  const std::vector<nlohmann::json> states = p.States(key::kStates);
  if (p.error()) return *p.error();
  auto whole_call = [](const std::string& error) {
    return nlohmann::json{{key::kResults, nlohmann::json::array()},
                          {key::kDiagnostics, OneError(error)},
                          {key::kRequests, 0}};
  };
  auto it = provider_.resources.find(type);
  if (it == provider_.resources.end()) {
    return whole_call("names no resource type of this provider: " + type);
  }
  auto meta = Meta();
  if (!meta) return whole_call(kNotConfigured);
  common::CallRecord call(/*remember_reads=*/true);
  const common::CallScope scope(&call);
  nlohmann::json results = nlohmann::json::array();
  for (const ApplyResult& read : ReadResources(it->second, states, *meta)) {
    results.push_back(ApplyJson(read, key::kNewState));
  }
  return nlohmann::json{{key::kResults, std::move(results)},
                        {key::kDiagnostics, nlohmann::json::array()},
                        {key::kRequests, call.requests()}};
}

RpcResult ProviderDispatcher::ImportResourceState(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  std::string id = p.Text(key::kId);
  if (p.error()) return *p.error();
  auto meta = Meta();
  if (!meta)
    return nlohmann::json{{key::kState, nullptr}, {key::kDiagnostics, OneError(kNotConfigured)}};
  common::CallRecord call(/*remember_reads=*/true);
  const common::CallScope scope(&call);
  return ApplyJson(ImportResource(*r, id, *meta), key::kState);
}

RpcResult ProviderDispatcher::ListResourceIds(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  const bool with_states = p.Flag(key::kStates);
  if (p.error()) return *p.error();
  const nlohmann::json none = nlohmann::json::array();
  // Takes the count as an argument because it also serves failures that occur before the call
  // record exists. Those pass 0, while a failed lister passes what it had already sent.
  auto failed = [&](const std::string& error, long requests) {
    return nlohmann::json{
        {key::kIds, none}, {key::kDiagnostics, OneError(error)}, {key::kRequests, requests}};
  };
  if (!r->lister) return failed("resource type " + type + " cannot be listed", 0);
  auto meta = Meta();
  if (!meta) return failed(kNotConfigured, 0);
  common::CallRecord call(/*remember_reads=*/true);
  const common::CallScope scope(&call);
  auto ids = r->lister(*meta);
  if (!ids.ok()) return failed(ids.status().message(), call.requests());
  nlohmann::json answer = {{key::kIds, *ids}, {key::kDiagnostics, none}};
  // States are an extra, given only when asked for and when the resource has a batch read. If
  // ListedStates gives up, the key is left out and the ids are still answered without an error.
  // Requests it made are included in the count below.
  if (with_states && r->read_many) {
    if (auto states = ListedStates(*r, *ids, *meta)) answer[key::kStates] = std::move(*states);
  }
  answer[key::kRequests] = call.requests();
  return answer;
}

RpcResult ProviderDispatcher::FindResourceIds(const nlohmann::json& params) const {
  Params p(params);
  std::string type;
  const Resource* r = FindResource(provider_, p, type);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  if (p.error()) return *p.error();
  const nlohmann::json none = nlohmann::json::array();
  if (!r->finder) {
    return nlohmann::json{
        {key::kIds, none},
        {key::kDiagnostics, OneError("resource type " + type + " cannot be found")}};
  }
  // The configuration is checked before the provider's configured value is fetched, so its errors
  // are reported even while the provider is unconfigured. The finder sees only a configuration
  // that passed, with defaults filled in.
  auto diagnostics = ValidateResource(*r, config, {}, type);
  if (HasError(diagnostics)) {
    return nlohmann::json{{key::kIds, none}, {key::kDiagnostics, DiagnosticsJson(diagnostics)}};
  }
  auto meta = Meta();
  if (!meta)
    return nlohmann::json{{key::kIds, none}, {key::kDiagnostics, OneError(kNotConfigured)}};
  const ResourceData described(r->schema, nullptr, WithDefaults(r->schema, config), {}, "", true);
  auto ids = r->finder(described, *meta);
  if (!ids.ok()) {
    return nlohmann::json{{key::kIds, none}, {key::kDiagnostics, OneError(ids.status().message())}};
  }
  return nlohmann::json{{key::kIds, *ids}, {key::kDiagnostics, none}};
}

namespace {

// The data source named by params.type; null when the provider has none of
// that name (a user's misspelling: answered as a diagnostic, not a fault).
const DataSource* FindDataSource(const Provider& provider, const std::string& type) {
  // Takes no Params, so a miss records no request error; each caller turns null into a diagnostic.
  auto it = provider.data_sources.find(type);
  return it == provider.data_sources.end() ? nullptr : &it->second;
}

std::string NoDataSource(const std::string& type) {
  return "this provider has no data source " + type;
}

}  // namespace

RpcResult ProviderDispatcher::ValidateDataSourceConfig(const nlohmann::json& params) const {
  Params p(params);
  const std::string type = p.Text(key::kType);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  std::vector<Path> unknown = p.Paths(key::kUnknown);
  if (p.error()) return *p.error();
  const DataSource* source = FindDataSource(provider_, type);
  if (!source) return nlohmann::json{{key::kDiagnostics, OneError(NoDataSource(type))}};
  // The framework:: qualifier is needed because inside this class the plain name finds the member
  // function, which hides the free one.
  return nlohmann::json{{key::kDiagnostics, DiagnosticsJson(framework::ValidateDataSourceConfig(
                                                *source, type, config, unknown))}};
}

RpcResult ProviderDispatcher::ReadDataSource(const nlohmann::json& params) const {
  Params p(params);
  const std::string type = p.Text(key::kType);
  const nlohmann::json& config = p.ObjectOrNull(key::kConfig);
  if (p.error()) return *p.error();
  // Looked up before the configured value, so a misspelled type is reported as such even when the
  // provider is not configured.
  const DataSource* source = FindDataSource(provider_, type);
  if (!source)
    return nlohmann::json{{key::kState, nullptr},
                          {key::kDiagnostics, OneError(NoDataSource(type))}};
  auto meta = Meta();
  if (!meta)
    return nlohmann::json{{key::kState, nullptr}, {key::kDiagnostics, OneError(kNotConfigured)}};
  common::CallRecord call(/*remember_reads=*/true);
  const common::CallScope scope(&call);
  return ApplyJson(framework::ReadDataSource(*source, type, config, *meta), key::kState);
}

}  // namespace framework
