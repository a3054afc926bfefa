// The meta-arguments: names the host reads out of a block's body and acts
// on itself, so that the plug-in never sees them. The one table the
// configuration reader consults.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "text/json_text.h"

namespace cairn_lite {

struct MetaArgument {
  const char* name;
  bool on_data_sources;  // resources take every one
  // Reads the written value into `block`; `where` starts every message.
  common::Status (*take)(const Json& value, ResourceConfig& block, const std::string& where);
};

const std::vector<MetaArgument>& MetaArguments();

// Moves each meta-argument `block.body` holds (of those its mode takes) out
// of the body into its field.
common::Status TakeMetaArguments(ResourceConfig& block, const std::string& where);

}  // namespace cairn_lite
