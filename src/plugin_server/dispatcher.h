// The seam between the message loop and the provider: the loop parses and
// frames JSON-RPC messages; a Dispatcher turns one request into one answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace plugin_server {

// JSON-RPC 2.0 error codes used by the plug-in protocol.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct RpcError {
  int code = kInternalError;
  std::string message;
};

using RpcResult = std::variant<nlohmann::json, RpcError>;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Called from several threads at once; must not throw.
  virtual RpcResult Dispatch(const std::string& method, const nlohmann::json& params) = 0;
};

}  // namespace plugin_server
