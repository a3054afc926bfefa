// Parsing JSON files with errors that point at a line and column.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/status.h"

namespace cairn_lite {

using Json = nlohmann::json;

// Parses `text`; errors read "LABEL: invalid JSON at line L, column C: REASON".
common::StatusOr<Json> ParseJsonText(const std::string& text, const std::string& label);

// Reads a whole file; a missing file is reported with kind kInvalidArgument
// and the text "LABEL: no such file".
common::StatusOr<std::string> ReadWholeFile(const std::string& path);

// True when `path` does not exist (as opposed to being unreadable).
bool FileIsMissing(const std::string& path);

}  // namespace cairn_lite
