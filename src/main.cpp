// The plug-in's entry point: the host starts it and talks to it over
// standard input and output.
#include <memory>
#include <system_error>
#include <thread>

#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"
#include "plugin_server/serve.h"
#include "transport/curl_library.h"

int main() {
  ossel::InitProcessPatterns();
  // The HTTPS client is opened while the host reads the schema and checks
  // its configuration, so the first request does not wait for it.
  std::thread preload;
  plugin_server::ServeOptions options;
  options.after_handshake = [&preload] {
    try {
      preload = std::thread([] { (void)transport::LoadCurl(); });
    } catch (const std::system_error&) {
      // Opened by the first request instead.
    }
  };
  const int status = plugin_server::Serve(
      [] { return std::make_unique<framework::ProviderDispatcher>(ossel::Provider()); }, options);
  if (preload.joinable()) preload.join();
  return status;
}
