// Log streams: where the tenant sends its logs (a webhook, an event bus, a
// SIEM). The tenant never answers a sink's secrets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/wire.h"

namespace management {

// A declaration is enough here, since the manager below takes the client by reference and leaves
// its use to the base class.
class Management;

// Each X row gives a member's C++ type, its name, its JSON key and the rule for writing it.
// OSSEL_RECORD_BODY takes the whole list by name, so a new field needs just a row here. kOmitEmpty
// leaves an unset member out of the body.
#define OSSEL_LOG_STREAM_FILTER_FIELDS(X)                 \
  X(std::optional<std::string>, Type, "type", kOmitEmpty) \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)

// One entry of LogStream's Filters. It has to be complete before LogStream is defined, because
// that record holds a list of these inside a std::optional.
struct LogStreamFilter {
  OSSEL_RECORD_BODY(LogStreamFilter, OSSEL_LOG_STREAM_FILTER_FIELDS)
};

#define OSSEL_LOG_STREAM_HEADER_FIELDS(X)                     \
  X(std::optional<std::string>, Header, "header", kOmitEmpty) \
  X(std::optional<std::string>, Value, "value", kOmitEmpty)

// One custom header as a pair of fields, not as a map entry: Header "X-Source" with Value "tenant"
// is written as {"header":"X-Source","value":"tenant"}. The sink keeps these in a list, so their
// order is kept and a name may occur twice.
struct LogStreamHeader {
  OSSEL_RECORD_BODY(LogStreamHeader, OSSEL_LOG_STREAM_HEADER_FIELDS)
};

// Which members apply depends on the stream's type; the API spells them in
// camel case.
#define OSSEL_LOG_STREAM_SINK_FIELDS(X)                                                           \
  X(std::optional<std::string>, HTTPEndpoint, "httpEndpoint", kOmitEmpty)                         \
  X(std::optional<std::string>, HTTPContentType, "httpContentType", kOmitEmpty)                   \
  X(std::optional<std::string>, HTTPContentFormat, "httpContentFormat", kOmitEmpty)               \
  X(std::optional<std::string>, HTTPAuthorization, "httpAuthorization", kOmitEmpty)               \
  X(std::optional<wire::List<LogStreamHeader>>, HTTPCustomHeaders, "httpCustomHeaders",           \
    kOmitAbsent)                                                                                  \
  X(std::optional<std::string>, AWSAccountID, "awsAccountId", kOmitEmpty)                         \
  X(std::optional<std::string>, AWSRegion, "awsRegion", kOmitEmpty)                               \
  X(std::optional<std::string>, AWSPartnerEventSource, "awsPartnerEventSource", kOmitEmpty)       \
  X(std::optional<std::string>, AzureSubscriptionID, "azureSubscriptionId", kOmitEmpty)           \
  X(std::optional<std::string>, AzureResourceGroup, "azureResourceGroup", kOmitEmpty)             \
  X(std::optional<std::string>, AzureRegion, "azureRegion", kOmitEmpty)                           \
  X(std::optional<std::string>, AzurePartnerTopic, "azurePartnerTopic", kOmitEmpty)               \
  X(std::optional<std::string>, DatadogAPIKey, "datadogApiKey", kOmitEmpty)                       \
  X(std::optional<std::string>, DatadogRegion, "datadogRegion", kOmitEmpty)                       \
  X(std::optional<std::string>, SplunkDomain, "splunkDomain", kOmitEmpty)                         \
  X(std::optional<std::string>, SplunkToken, "splunkToken", kOmitEmpty)                           \
  X(std::optional<std::string>, SplunkPort, "splunkPort", kOmitEmpty)                             \
  X(std::optional<bool>, SplunkSecure, "splunkSecure", kOmitEmpty)                                \
  X(std::optional<std::string>, SumoSourceAddress, "sumoSourceAddress", kOmitEmpty)               \
  X(std::optional<std::string>, SegmentWriteKey, "segmentWriteKey", kOmitEmpty)                   \
  X(std::optional<std::string>, MixpanelRegion, "mixpanelRegion", kOmitEmpty)                     \
  X(std::optional<std::string>, MixpanelProjectID, "mixpanelProjectId", kOmitEmpty)               \
  X(std::optional<std::string>, MixpanelServiceAccountUsername, "mixpanelServiceAccountUsername", \
    kOmitEmpty)                                                                                   \
  X(std::optional<std::string>, MixpanelServiceAccountPassword, "mixpanelServiceAccountPassword", \
    kOmitEmpty)

// One flat record serves every kind of sink, and the caller sets the members that belong to the
// stream's Type. HTTPCustomHeaders is the one row with kOmitAbsent: unset, its key is left out;
// set but empty, it goes out as []. SplunkPort is text, so a port is held as "8088" and not as a
// number. In a freshly read record the secrets are unset, so they must be filled in again before
// they can be sent.
struct LogStreamSink {
  OSSEL_RECORD_BODY(LogStreamSink, OSSEL_LOG_STREAM_SINK_FIELDS)
};

// An emptied filter list goes out as [] to clear it.
#define OSSEL_LOG_STREAM_FIELDS(X)                                               \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)                            \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                        \
  X(std::optional<std::string>, Type, "type", kOmitEmpty)                        \
  X(std::optional<std::string>, Status, "status", kOmitEmpty)                    \
  X(std::optional<wire::List<LogStreamFilter>>, Filters, "filters", kOmitAbsent) \
  X(std::optional<LogStreamSink>, Sink, "sink", kOmitEmpty)

// Filters has three states that an update must keep apart: unset leaves the key out, set and empty
// writes [], and set with entries writes those. Resetting the optional is therefore not the way to
// clear the filters; assign an empty list instead. Type stands beside Sink, not inside it, so
// changing one does not change the other.
struct LogStream {
  OSSEL_RECORD_BODY(LogStream, OSSEL_LOG_STREAM_FIELDS)
};

// List answers a bare array and takes no paging defaults.
class LogStreamManager : public CrudManager<LogStream, std::vector<LogStream>> {
 public:
  // The path becomes the first segment after /api/v2. The manager refers to the client and does
  // not copy it (Management cannot be copied), so the client must outlive it.
  explicit LogStreamManager(const Management& management)
      : CrudManager(management, "log-streams", ListDefaults::kNone) {}
};

}  // namespace management
