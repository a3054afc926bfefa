/*
 * Turns one line into a checked request or a ready-made rejection, and a result into one answer
 * line. Decoding goes from the whole to the parts: nesting and syntax, then the envelope, then the
 * id ahead of the other members, so that later rejections can carry it. Encoding falls back to an
 * error answer when the result is unusable.
 */
#include "plugin_server/rpc_message.h"

#include <exception>
#include <utility>

namespace plugin_server {
namespace {

using nlohmann::json;

Rejection Invalid(json id, std::string message) {
  return Rejection{std::move(id), RpcError{kInvalidRequest, std::move(message)}};
}

bool IsValidId(const json& id) { return id.is_string() || id.is_number_integer(); }

// Written by hand so that a large result is encoded without being copied.
std::string Frame(const json& id, const char* key, const json& body,
                  json::error_handler_t on_bad_utf8) {
  // With id 7, key "result" and body {"ok":true} the line is
  // {"jsonrpc":"2.0","id":7,"result":{"ok":true}} plus a line feed.
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id.dump();
  line += ",\"";
  line += key;
  line += "\":";
  // Compact output escapes line breaks inside strings, so the answer stays on one line.
  line += body.dump(-1, ' ', false, on_bad_utf8);
  line += "}\n";
  return line;
}

std::string EncodeError(const json& id, const RpcError& error) {
  const json body = {{"code", error.code}, {"message", error.message}};
  // Error texts may quote arbitrary bytes; replacing the bad ones keeps this fallback from failing
  // for the same reason as the result it stands in for.
  return Frame(id, "error", body, json::error_handler_t::replace);
}

}  // namespace

DecodedMessage DecodeRequest(std::string_view line, std::size_t max_nesting_depth) {
  bool too_deep = false;
  const json::parser_callback_t limit_depth = [&](int depth, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      // The outermost container has depth 0, so a limit of 2 accepts [[1]] and refuses [[[1]]].
      // Once set, the flag makes the callback drop everything that follows.
      if (static_cast<std::size_t>(depth) >= max_nesting_depth) too_deep = true;
    }
    return !too_deep;
  };
  json message = json::parse(line, limit_depth, /*allow_exceptions=*/false);
  // The flag is tested as well because a message that is too deep may also have broken syntax
  // further on; it is then reported as too deep.
  if (message.is_discarded() && !too_deep) {
    return Rejection{nullptr, RpcError{kParseError, "Parse error: the message is not JSON"}};
  }
  if (too_deep) {
    return Invalid(nullptr, "Invalid Request: JSON nested deeper than " +
                                std::to_string(max_nesting_depth) + " levels");
  }
  if (message.is_array()) return Invalid(nullptr, "Invalid Request: batches are not supported");
  if (!message.is_object()) return Invalid(nullptr, "Invalid Request: not a JSON object");

  Request request;
  if (auto it = message.find("id"); it != message.end()) {
    // An explicit null or a fraction such as 1.5 is refused here; only a missing id makes a
    // notification.
    if (!IsValidId(*it)) {
      return Invalid(nullptr, "Invalid Request: \"id\" must be an integer or a string");
    }
    request.id = std::move(*it);
  }
  // Null stands in for a missing id, so a malformed notification is still answered with a
  // rejection.
  const json reply_id = request.id.value_or(nullptr);

  auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || *version != "2.0") {
    return Invalid(reply_id, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    return Invalid(reply_id, "Invalid Request: \"method\" must be a string");
  }
  request.method = method->get<std::string>();

  auto params = message.find("params");
  if (params == message.end()) {
    // Absent params become an empty object, which lets the dispatcher rely on getting an object.
    request.params = json::object();
  } else if (params->is_object()) {
    request.params = std::move(*params);
  } else {
    return Invalid(reply_id, "Invalid Request: \"params\" must be an object");
  }
  return request;
}

std::string EncodeAnswer(const json& id, const RpcResult& result) {
  if (const auto* error = std::get_if<RpcError>(&result)) return EncodeError(id, *error);
  const json& value = std::get<json>(result);
  // A discarded value is no JSON at all and must not be written into an answer.
  if (value.is_discarded()) {
    return EncodeError(id, RpcError{kInternalError, "Internal error: the plug-in gave no result"});
  }
  try {
    return Frame(id, "result", value, json::error_handler_t::strict);
  } catch (const std::exception&) {
    // dump() refuses text that is not UTF-8.
    return EncodeError(
        id, RpcError{kInternalError, "Internal error: the plug-in's result is not valid UTF-8"});
  }
}

}  // namespace plugin_server
