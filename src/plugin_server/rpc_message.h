// Decoding of one JSON-RPC 2.0 request line and encoding of one answer line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "plugin_server/dispatcher.h"

namespace plugin_server {

struct Request {
  std::optional<nlohmann::json> id;  // absent for a notification
  std::string method;
  nlohmann::json params;  // always an object
};

// A message that is refused without reaching the dispatcher. `id` is null
// unless the message carried a valid one.
struct Rejection {
  nlohmann::json id;
  RpcError error;
};

using DecodedMessage = std::variant<Request, Rejection>;

DecodedMessage DecodeRequest(std::string_view line, std::size_t max_nesting_depth);

// One answer as a line, line feed included. Results that cannot be encoded
// become internal errors, so the host always gets a well-formed answer.
std::string EncodeAnswer(const nlohmann::json& id, const RpcResult& result);

}  // namespace plugin_server
