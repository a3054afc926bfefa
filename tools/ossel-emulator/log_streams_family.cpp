/*
 * Serves log streams on CrudFamily's generic handlers, adding the checks, defaults and secrecy a
 * stream needs. The constructor wraps the inherited create, read and update handlers so that their
 * answers pass through WithoutSecrets, while List strips each stream itself. CheckBody vets the
 * shape of a write, AdmitNew completes a new stream, and ApplyPatch merges a patch into the stored
 * one. Secrets stay in objects_ and are removed only from the copies that are answered.
 */
#include "log_streams_family.h"

#include <functional>
#include <map>
#include <string_view>

#include "crud_tables.h"
#include "member_kinds.h"
#include "payload_errors.h"

namespace ossel_emulator {
namespace {

using nlohmann::json;

// Each type and the prefix of the sink members that belong to it.
const std::map<std::string, std::string>& SinkPrefixes() {
  // The keys double as the set of accepted stream types, and CheckSink looks a type up with at(),
  // so a new type needs an entry here before it can be created.
  static const std::map<std::string, std::string> prefixes = {
      {"http", "http"},       {"eventbridge", "aws"},   {"eventgrid", "azure"},
      {"datadog", "datadog"}, {"splunk", "splunk"},     {"sumo", "sumo"},
      {"segment", "segment"}, {"mixpanel", "mixpanel"},
  };
  return prefixes;
}

const MemberKinds& StreamMembers() {
  // filters is left out because CheckScalars drops it from the copy it checks, and CheckPairs
  // looks at it instead.
  static const MemberKinds kinds = {{"name", JsonKind::kString},
                                    {"type", JsonKind::kString},
                                    {"status", JsonKind::kString},
                                    {"sink", JsonKind::kObject}};
  return kinds;
}

// The sink members a client may send; the partner source and topic are the tenant's.
const MemberKinds& SinkMembers() {
  // httpCustomHeaders is left out for the same reason as filters above. A setting added here must
  // start with its type's prefix from SinkPrefixes, or CheckSink refuses it.
  static const MemberKinds kinds = {
      {"httpEndpoint", JsonKind::kString},
      {"httpContentType", JsonKind::kString},
      {"httpContentFormat", JsonKind::kString},
      {"httpAuthorization", JsonKind::kString},
      {"awsAccountId", JsonKind::kString},
      {"awsRegion", JsonKind::kString},
      {"azureSubscriptionId", JsonKind::kString},
      {"azureResourceGroup", JsonKind::kString},
      {"azureRegion", JsonKind::kString},
      {"datadogApiKey", JsonKind::kString},
      {"datadogRegion", JsonKind::kString},
      {"splunkDomain", JsonKind::kString},
      {"splunkToken", JsonKind::kString},
      {"splunkPort", JsonKind::kString},
      {"splunkSecure", JsonKind::kBool},
      {"sumoSourceAddress", JsonKind::kString},
      {"segmentWriteKey", JsonKind::kString},
      {"mixpanelRegion", JsonKind::kString},
      {"mixpanelProjectId", JsonKind::kString},
      {"mixpanelServiceAccountUsername", JsonKind::kString},
      {"mixpanelServiceAccountPassword", JsonKind::kString},
  };
  return kinds;
}

// What the partner sources and topics are named after.
constexpr std::string_view kTenantName = "emulated-tenant";

// A secret added to SinkMembers must be named here too, or Answered leaves it in the answers.
constexpr std::string_view kSecrets[] = {"httpAuthorization", "datadogApiKey", "splunkToken",
                                         "segmentWriteKey", "mixpanelServiceAccountPassword"};

// What every answer shows of a stream: all but the sink's secrets.
json Answered(json stream) {
  if (stream.contains("sink") && stream["sink"].is_object()) {
    for (std::string_view secret : kSecrets) stream["sink"].erase(std::string(secret));
  }
  return stream;
}

// Reworks a finished response: errors, empty bodies and bodies that do not parse pass through
// unchanged, while an array or a single object is stripped and serialised again with the same
// status.
ApiResponse WithoutSecrets(ApiResponse response) {
  if (response.status >= 300 || response.body.empty()) return response;
  json body = json::parse(response.body, nullptr, false);
  if (body.is_discarded()) return response;
  if (body.is_array()) {
    for (auto& stream : body) stream = Answered(std::move(stream));
  } else {
    body = Answered(std::move(body));
  }
  return JsonResponse(response.status, body);
}

// The members of `body` besides its lists of pairs, which CheckPairs checks.
std::optional<ApiResponse> CheckScalars(const json& body, const MemberKinds& kinds,
                                        const char* list) {
  // A copy is checked, so the list stays in the caller's body. The call below reaches the free
  // CheckBody, not the family's method of that name.
  json scalars = body;
  scalars.erase(list);
  return CheckBody(scalars, {kinds, {}, Nulls::kClear});
}

// Lists of {"type","name"} and {"header","value"} texts.
std::optional<ApiResponse> CheckPairs(const json& list, std::string_view key, const char* first,
                                      const char* second) {
  if (!list.is_array()) return InvalidTypeError(key);
  for (const auto& entry : list) {
    // is_object comes first because value() throws on anything else. The size test and the two
    // lookups together demand exactly these two members: {"type":"a","x":"b"} fails because the
    // absent name reads as null. An empty list passes.
    if (!entry.is_object() || entry.size() != 2 || !entry.value(first, json()).is_string() ||
        !entry.value(second, json()).is_string()) {
      return InvalidTypeError(key);
    }
  }
  return std::nullopt;
}

// The type must be a key of SinkPrefixes, or at() below throws. CheckBody makes sure of it on
// creation, and ApplyPatch passes the type already stored.
std::optional<ApiResponse> CheckSink(const json& sink, const std::string& type) {
  if (!sink.is_object()) return InvalidTypeError("sink");
  if (auto error = CheckScalars(sink, SinkMembers(), "httpCustomHeaders")) return error;
  const std::string& prefix = SinkPrefixes().at(type);
  for (const auto& [key, value] : sink.items()) {
    // For an eventbridge stream the prefix is aws, so awsRegion passes and httpEndpoint is refused
    // although SinkMembers knows it. httpCustomHeaders meets the same test and so fits only http
    // streams.
    if (!key.starts_with(prefix)) {
      return PayloadError("'sink." + key + "' is not a setting of a " + type + " stream.");
    }
  }
  if (sink.contains("httpContentFormat") && sink["httpContentFormat"].is_string()) {
    const std::string format = sink["httpContentFormat"].get<std::string>();
    if (format != "JSONLINES" && format != "JSONARRAY" && format != "JSONOBJECT") {
      return InvalidTypeError("sink.httpContentFormat");
    }
  }
  if (sink.contains("httpCustomHeaders") && !sink["httpCustomHeaders"].is_null()) {
    return CheckPairs(sink["httpCustomHeaders"], "sink.httpCustomHeaders", "header", "value");
  }
  return std::nullopt;
}

}  // namespace

inline constexpr CrudTable kLogStreamsTable = {
    .root = "log-streams",
    .list_key = "log_streams",
    .id_member = "id",
    .not_found = "The log stream does not exist.",
    .created_status = 200,
};

// The list is not paged; no answer carries a sink secret.
LogStreamsFamily::LogStreamsFamily() : CrudFamily(kLogStreamsTable) {
  routes_.list = std::bind_front(&LogStreamsFamily::List, this);
  // Each wrapper captures a copy of the handler it replaces; calling through routes_ instead would
  // make it call itself.
  for (auto* route : {&routes_.create}) {
    *route = [base = *route](const ApiRequest& request) { return WithoutSecrets(base(request)); };
  }
  routes_.read = [base = routes_.read](const std::string& id) { return WithoutSecrets(base(id)); };
  routes_.update = [base = routes_.update](const std::string& id, const ApiRequest& request) {
    return WithoutSecrets(base(id, request));
  };
}

ApiResponse LogStreamsFamily::List(const ApiRequest&) {
  std::lock_guard lock(mutex_);
  json all = json::array();
  for (const json& stream : objects_.all()) all.push_back(Answered(stream));
  return JsonResponse(200, all);
}

std::optional<ApiResponse> LogStreamsFamily::CheckBody(json& body, bool creating) {
  if (auto error = CheckScalars(body, StreamMembers(), "filters")) return error;
  if (creating) {
    for (const char* required : {"name", "type", "sink"}) {
      if (!body.contains(required) || body[required].is_null()) {
        return MissingPropertyError(required);
      }
    }
    if (!SinkPrefixes().count(body["type"].get<std::string>())) return InvalidTypeError("type");
  } else if (body.contains("type")) {
    return FixedPropertyError("type");
  }
  if (body.contains("name") && body["name"].is_string() &&
      body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  if (body.contains("status") && body["status"] != "active" && body["status"] != "paused" &&
      body["status"] != "suspended") {
    return InvalidTypeError("status");
  }
  if (body.contains("filters") && !body["filters"].is_null()) {
    if (auto error = CheckPairs(body["filters"], "filters", "type", "name")) return error;
  }
  // A patch's sink waits for ApplyPatch, because the allowed prefix depends on the stored type,
  // which is not at hand here.
  if (creating) return CheckSink(body["sink"], body["type"].get<std::string>());
  return std::nullopt;
}

// A new stream is active; the event buses get the partner source or topic
// the tenant publishes to.
std::optional<ApiResponse> LogStreamsFamily::AdmitNew(json& stream) {
  // The id is drawn first, as the partner names below contain it: with the id lst_1 the topic
  // becomes emulated-tenant-lst_1-ossel-logs.
  const std::string id = NewId("lst_");
  stream["id"] = id;
  if (!stream.contains("status") || stream["status"].is_null()) stream["status"] = "active";
  if (stream["type"] == "eventbridge") {
    stream["sink"]["awsPartnerEventSource"] =
        "aws.partner/ossel.com/" + std::string(kTenantName) + "-" + id + "/ossel.logs";
  }
  if (stream["type"] == "eventgrid") {
    stream["sink"]["azurePartnerTopic"] = std::string(kTenantName) + "-" + id + "-ossel-logs";
  }
  if (!stream.contains("filters") || stream["filters"].is_null()) stream["filters"] = json::array();
  return std::nullopt;
}

std::optional<ApiResponse> LogStreamsFamily::ApplyPatch(const std::string& id, json& stored,
                                                        json& body) {
  const std::string type = stored["type"].get<std::string>();
  // The checks come before the merge loop, so a refused patch leaves the stored stream as it was.
  if (body.contains("sink") && !body["sink"].is_null()) {
    if (auto error = CheckSink(body["sink"], type)) return error;
    // Sending the stored value again is accepted; only a different one is refused. A member absent
    // from the stored sink reads as null.
    for (const char* fixed : {"awsAccountId", "awsRegion"}) {
      if (body["sink"].contains(fixed) &&
          body["sink"][fixed] != stored["sink"].value(fixed, json())) {
        return FixedPropertyError(std::string("sink.") + fixed);
      }
    }
  }
  for (auto& [key, value] : body.items()) {
    // The sink merges member by member; the rest is replaced whole.
    if (key == "sink" && value.is_object()) {
      // Merging keeps the members a patch leaves out. This matters for secrets: a client that
      // changes httpEndpoint does not get httpAuthorization back in an answer, so it could not
      // repeat it from there.
      MergeObject(stored["sink"], value);
    } else {
      stored[key] = std::move(value);
    }
  }
  static_cast<void>(id);
  return std::nullopt;
}

}  // namespace ossel_emulator
