// ossel_log_stream: where the tenant sends its logs, a webhook, an event bus
// or a SIEM, with the sink settings of its type. The tenant never answers a
// sink's secrets, so the configured ones are kept.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct LogStream;
}  // namespace management

namespace ossel {

framework::Resource newLogStream();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListLogStreams(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedLogStreams(std::vector<framework::ResourceData>& batch,
                                                 const std::any& meta);
management::LogStream buildLogStream(const framework::ResourceData& d);

}  // namespace ossel
