/*
 * Turns a log stream's configuration into the record sent to the tenant, and the tenant's answer
 * back into state. The settings of the different sink types share one flat block and are told
 * apart by key prefix; the tables of families, texts and secrets between them drive the schema,
 * the check, the build and the read. buildLogStream collects the bound fields, the filters and the
 * sink settings that changed, and ReadSteps writes filters and sink back. Update stands in for the
 * standard one so that an empty change ends in a plain read. ReadListedLogStreams reads a batch of
 * streams from one listing.
 */
#include "ossel/resource_ossel_log_stream.h"

#include <optional>
#include <string_view>

#include "framework/validators.h"
#include "management/log_stream.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/standard_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"
#include "ossel/written_change.h"

namespace ossel {
namespace {

using management::LogStream;
using management::LogStreamFilter;
using management::LogStreamHeader;
using management::LogStreamSink;
using nlohmann::json;
using Text = std::optional<std::string> LogStreamSink::*;

// Each type and the prefix of the sink settings that belong to it.
struct SinkFamily {
  const char* type;
  const char* prefix;
};
// The prefix need not resemble the type: eventbridge owns aws_ and eventgrid owns azure_. No
// prefix is the start of another, so a key belongs to at most one family, and a new row must keep
// it so.
constexpr SinkFamily kSinkFamilies[] = {
    {"http", "http_"},       {"eventbridge", "aws_"},   {"eventgrid", "azure_"},
    {"datadog", "datadog_"}, {"splunk", "splunk_"},     {"sumo", "sumo_"},
    {"segment", "segment_"}, {"mixpanel", "mixpanel_"},
};

// Taken from the table, so a type added there is accepted by the check on "type" as well.
std::vector<std::string> Types() {
  std::vector<std::string> types;
  for (const auto& family : kSinkFamilies) types.emplace_back(family.type);
  return types;
}

// Left out of the configuration, a setting keeps the tenant's value.
framework::Attribute Kept(framework::Attribute attribute) {
  attribute.Optional().Computed();
  return attribute;
}

// The secrets the tenant never answers, by attribute and member. Read back
// from the configuration (or the state) alone.
struct SinkSecret {
  const char* key;
  Text member;
};
// A key listed here instead of in kSinkTexts is marked sensitive and is read back from the
// resource data, not from the tenant's answer.
constexpr SinkSecret kSinkSecrets[] = {
    {"http_authorization", &LogStreamSink::HTTPAuthorization},
    {"datadog_api_key", &LogStreamSink::DatadogAPIKey},
    {"splunk_token", &LogStreamSink::SplunkToken},
    {"segment_write_key", &LogStreamSink::SegmentWriteKey},
    {"mixpanel_service_account_password", &LogStreamSink::MixpanelServiceAccountPassword},
};

// The sink's texts and the switch that travel as they are.
struct SinkText {
  const char* key;
  Text member;
  // When set, a change of this text replaces the stream instead of updating it.
  bool force_new = false;
};
// One row gives a text its attribute, its place in the sent record and its place in the state, so
// adding a plain text setting takes only a row here.
constexpr SinkText kSinkTexts[] = {
    {"http_endpoint", &LogStreamSink::HTTPEndpoint},
    {"http_content_type", &LogStreamSink::HTTPContentType},
    {"http_content_format", &LogStreamSink::HTTPContentFormat},
    {"aws_account_id", &LogStreamSink::AWSAccountID, true},
    {"aws_region", &LogStreamSink::AWSRegion, true},
    {"azure_subscription_id", &LogStreamSink::AzureSubscriptionID},
    {"azure_resource_group", &LogStreamSink::AzureResourceGroup},
    {"azure_region", &LogStreamSink::AzureRegion},
    {"datadog_region", &LogStreamSink::DatadogRegion},
    {"splunk_domain", &LogStreamSink::SplunkDomain},
    {"splunk_port", &LogStreamSink::SplunkPort},
    {"sumo_source_address", &LogStreamSink::SumoSourceAddress},
    {"mixpanel_region", &LogStreamSink::MixpanelRegion},
    {"mixpanel_project_id", &LogStreamSink::MixpanelProjectID},
    {"mixpanel_service_account_username", &LogStreamSink::MixpanelServiceAccountUsername},
};

framework::Attribute SinkTextAttribute(const SinkText& text) {
  framework::Attribute attribute = Kept(framework::String());
  // The string_view makes this compare characters; two const char pointers would compare
  // addresses.
  if (std::string_view(text.key) == "http_content_format") {
    attribute.ValidateWith(framework::OneOf({"JSONLINES", "JSONARRAY", "JSONOBJECT"}));
  }
  if (text.force_new) attribute.ForceNew();
  return attribute;
}

framework::Schema HeaderSchema() {
  return {{"header", framework::String().Required()}, {"value", framework::String().Required()}};
}

framework::Schema SinkSchema() {
  framework::Schema schema;
  for (const SinkText& text : kSinkTexts) schema.emplace(text.key, SinkTextAttribute(text));
  for (const SinkSecret& secret : kSinkSecrets) {
    // Served, so that an export lists a secret only for its own type.
    framework::Attribute attribute = framework::String().Optional().Sensitive();
    for (const auto& family : kSinkFamilies) {
      // An rfind at position 0 is a starts-with test: splunk_token begins with splunk_, so it
      // applies when the type is splunk.
      if (std::string_view(secret.key).rfind(family.prefix, 0) == 0) {
        attribute.AppliesWhen("type", {family.type});
      }
    }
    schema.emplace(secret.key, std::move(attribute));
  }
  schema.emplace("splunk_secure", Kept(framework::Bool()));
  schema.emplace("http_custom_headers", Kept(framework::ListOfBlock(HeaderSchema())));
  // Filled in by the tenant for the event buses.
  schema.emplace("aws_partner_event_source", framework::String().Computed());
  // This and the partner event source are computed and absent from kSinkTexts, so BuildSink never
  // sends them and SinkElement copies them by name.
  schema.emplace("azure_partner_topic", framework::String().Computed());
  return schema;
}

// The filters and sink blocks have no member bound to them: buildLogStream fills them on the way
// out and ReadSteps on the way in.
const Binding<LogStream>& LogStreamFields() {
  static const Binding<LogStream> fields = {
      {"name", framework::String().Required(), &LogStream::Name},
      // A new type replaces the stream, so an update never carries it.
      Bound<LogStream>(
          "type", framework::String().Required().ForceNew().ValidateWith(framework::OneOf(Types())),
          &LogStream::Type)
          .CreateOnly(),
      {"status",
       framework::String().Optional().Computed().ValidateWith(
           framework::OneOf({"active", "paused", "suspended"})),
       &LogStream::Status},
      {"filters", framework::ListOfBlock({{"type", framework::String().Required()},
                                          {"name", framework::String().Required()}})
                      .Optional()},
      {"sink", framework::ListOfBlock(SinkSchema()).Required().MaxItems(1)},
  };
  return fields;
}

// Gives aws_ for "eventbridge", and nullptr for a type that is not a string or not in the table.
const char* PrefixOf(const json& type) {
  if (!type.is_string()) return nullptr;
  for (const auto& family : kSinkFamilies) {
    if (type == family.type) return family.prefix;
  }
  return nullptr;
}

// An array counts as given once it has an element; other values go by isZero.
bool Given(const json& value) {
  if (value.is_array()) return !value.empty();
  return !isZero(value);
}

// A sink setting of another type would be refused by the tenant: say so
// before anything is sent.
std::vector<std::string> CheckSink(const json& config) {
  // The configuration must be a JSON object, as value() throws on other kinds. Without a known
  // type there is no prefix to compare with, and the schema's own check covers the type. Past this
  // point the type is certain to be a string, which the message below relies on.
  const char* prefix = PrefixOf(config.value("type", json()));
  if (prefix == nullptr) return {};
  json sink = config.value("sink", json());
  // A block may arrive as a single object; wrapping it lets one loop serve both shapes.
  if (sink.is_object()) sink = json::array({sink});
  if (!sink.is_array()) return {};
  std::vector<std::string> errors;
  for (const auto& element : sink) {
    if (!element.is_object()) continue;
    for (const auto& [key, value] : element.items()) {
      // With type "http", http_endpoint passes by its prefix, a filled splunk_token is reported,
      // and an empty splunk_token is let through as not given.
      if (!Given(value) || key.starts_with(prefix)) continue;
      errors.push_back(
          "\"sink.0." + key + "\": a setting of another type; a log stream of type \"" +
          config["type"].get<std::string>() + "\" takes only the sink settings " + prefix + "*");
    }
  }
  return errors;
}

json Value(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// Whether the sink setting goes out: written and new, and not a zero value
// where the tenant holds none (nothing to clear).
bool SendsSink(const framework::ResourceData& d, const std::string& key) {
  const std::string path = "sink.0." + key;
  if (!SendsWritten(d, path)) return false;
  if (Given(d.Get(path))) return true;
  // Emptying an http_endpoint that held a text is sent, since the earlier value was given. The
  // same "" on a new stream is not, nor where the earlier value was empty too.
  return !d.IsNewResource() && Given(d.GetChange(path).first);
}

std::optional<LogStreamSink> BuildSink(const framework::ResourceData& d) {
  LogStreamSink sink;
  // Records whether some setting goes out. Without one the result is nullopt instead of an empty
  // sink, and the comparison with an empty record in Update depends on that.
  bool any = false;
  for (const SinkText& text : kSinkTexts) {
    if (!SendsSink(d, text.key)) continue;
    sink.*text.member = d.Get(std::string("sink.0.") + text.key).get<std::string>();
    any = true;
  }
  for (const SinkSecret& secret : kSinkSecrets) {
    if (!SendsSink(d, secret.key)) continue;
    sink.*secret.member = d.Get(std::string("sink.0.") + secret.key).get<std::string>();
    any = true;
  }
  if (SendsSink(d, "splunk_secure")) {
    sink.SplunkSecure = d.Get("sink.0.splunk_secure").get<bool>();
    any = true;
  }
  if (SendsSink(d, "http_custom_headers")) {
    // The headers travel as a whole list, not as differences. When all were removed, the member is
    // set to an empty vector, which is distinct from leaving it unset.
    std::vector<LogStreamHeader> headers;
    for (const auto& entry : d.Get("sink.0.http_custom_headers")) {
      headers.push_back({entry.value("header", ""), entry.value("value", "")});
    }
    sink.HTTPCustomHeaders = std::move(headers);
    any = true;
  }
  if (!any) return std::nullopt;
  return sink;
}

json SinkElement(const framework::ResourceData& d, const LogStreamSink& sink) {
  json element = json::object();
  for (const SinkText& text : kSinkTexts) element[text.key] = Value(sink.*text.member);
  // Kept as configured (or recorded): the tenant withholds them.
  for (const SinkSecret& secret : kSinkSecrets) {
    // A secret that is neither configured nor recorded becomes null.
    auto [value, exists] = d.GetOkExists(std::string("sink.0.") + secret.key);
    element[secret.key] = exists ? value : json();
  }
  element["splunk_secure"] = sink.SplunkSecure ? json(*sink.SplunkSecure) : json();
  // Starts as an array, so a sink without headers is recorded as an empty list and not as null.
  json headers = json::array();
  for (const auto& header : sink.GetHTTPCustomHeaders()) {
    headers.push_back({{"header", header.GetHeader()}, {"value", header.GetValue()}});
  }
  element["http_custom_headers"] = std::move(headers);
  element["aws_partner_event_source"] = Value(sink.AWSPartnerEventSource);
  element["azure_partner_topic"] = Value(sink.AzurePartnerTopic);
  return element;
}

common::Status ReadSteps(framework::ResourceData& d, const LogStream& stream, const std::any&) {
  json filters = json::array();
  for (const auto& filter : stream.GetFilters()) {
    filters.push_back({{"type", filter.GetType()}, {"name", filter.GetName()}});
  }
  d.Set("filters", std::move(filters));
  // SinkElement reads the secrets from d while the argument is built, before Set replaces the
  // block that holds them. A stream answered without a sink still gets one element, with its texts
  // null.
  d.Set("sink", json::array({SinkElement(d, stream.Sink.value_or(LogStreamSink{}))}));
  return {};
}

// Built on first use and then shared by the standard operations, Update and the batch read.
// ReadSteps is passed in because the bound fields do not cover filters and sink.
const StandardType<management::LogStreamManager>& Type() {
  static const StandardType<management::LogStreamManager> type{
      LogStreamFields(), buildLogStream, &LogStream::ID, IdOnRead::kKept, ReadSteps};
  return type;
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  LogStream stream = buildLogStream(d);
  // Must come before the comparison below: a type still in the record would make it differ from an
  // empty one and send a request that changes nothing.
  LogStreamFields().LeaveOutOfUpdate(stream);
  // Nothing changed that the tenant holds (a secret left out, say).
  if (stream == LogStream{}) return Type().Read(d, meta);
  return UpdatedThenRead(d, meta, management::LogStreamManager(Api(meta)).Update(d.Id(), stream),
                         [](auto& data, const auto& m) { return Type().Read(data, m); });
}

}  // namespace

// Keeps the standard resource but swaps in the Update above and adds the sink check to the
// configuration's validation.
framework::Resource newLogStream() {
  framework::Resource resource = Type().Resource();
  resource.update = Update;
  resource.check_config = CheckSink;
  return resource;
}

management::LogStream buildLogStream(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  LogStream stream = LogStreamFields().Build(data);
  // Without a result Filters stays unset; a result with no entries still sets it, to an empty
  // vector.
  if (auto filters = ClearableSlice(data, "filters")) {
    std::vector<LogStreamFilter> sent;
    for (const auto& entry : *filters) {
      sent.push_back({entry.value("type", ""), entry.value("name", "")});
    }
    stream.Filters = std::move(sent);
  }
  // Takes d and not the view, because SendsSink asks it for the earlier value and whether the
  // resource is new.
  stream.Sink = BuildSink(d);
  return stream;
}

ListedIds ListLogStreams(const std::any& meta) {
  auto all = management::LogStreamManager(Api(meta)).List();
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  for (const auto& stream : *all) ids.push_back(stream.GetID());
  return ids;
}

// The batch counterpart of a single read: the shared type takes the streams from the listing,
// matching them by id.
std::vector<common::Status> ReadListedLogStreams(std::vector<framework::ResourceData>& batch,
                                                 const std::any& meta) {
  // The tenant answers every stream in one list, without pages.
  const management::LogStreamManager manager(Api(meta));
  // The return type is spelled out because a lambda would otherwise return a copy of the whole
  // vector.
  const auto all = [](const std::vector<LogStream>& streams) -> const std::vector<LogStream>& {
    return streams;
  };
  // The page number is ignored, since one call to List brings every stream.
  return Type().ReadFromListing(
      batch, meta, manager.root(), [&](int) { return manager.List(); },
      [](const std::vector<LogStream>& streams) {
        management::PageSeen seen;
        for (const auto& stream : streams) seen.keys.push_back(stream.GetID());
        return seen;
      },
      all, &LogStream::GetID);
}

}  // namespace ossel
