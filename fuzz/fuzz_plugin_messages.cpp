// The plug-in's message reader and the provider's dispatcher: every line
// the host could send. configure_provider is left out: it reaches for the
// network.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"
#include "plugin_server/rpc_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static framework::ProviderDispatcher dispatcher(ossel::Provider());
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = plugin_server::DecodeRequest(line, 512);
  auto* request = std::get_if<plugin_server::Request>(&decoded);
  if (!request || request->method == "configure_provider") return 0;
  // The message loop turns an exception into an internal error; so does this.
  try {
    auto result = dispatcher.Dispatch(request->method, request->params);
    (void)plugin_server::EncodeAnswer(request->id.value_or(nullptr), result);
  } catch (const std::exception&) {
  }
  return 0;
}
