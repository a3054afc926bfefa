// Where trace entries go.
#pragma once

#include <functional>
#include <string>

namespace transport {

using LogSink = std::function<void(const std::string& entry)>;

// Writes one entry to standard error with the log's "YYYY/MM/DD HH:MM:SS "
// prefix and a final newline.
void WriteToStandardLog(const std::string& message);

}  // namespace transport
