// The plug-in's entry point: the host starts it and talks to it over
// standard input and output.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <system_error>
#include <thread>

#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"
#include "plugin_server/serve.h"
#include "transport/cancellation.h"
#include "transport/curl_library.h"

namespace {

// A plug-in whose host has died has nobody to answer: it ends with it rather
// than finish a long walk for nobody. The check after the request closes the
// race with a host that died before it.
bool EndWithParent() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return true;  // standard input still ends it
  return ::getppid() == parent;
}

}  // namespace

int main() {
  if (!EndWithParent()) return 1;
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
  // The provider's management clients carry the process's cancellation, so
  // the requests in flight end at once instead of running to completion.
  options.on_input_closed = [] { transport::ProcessCancellation()->Cancel(); };
  const int status = plugin_server::Serve(
      [] { return std::make_unique<framework::ProviderDispatcher>(ossel::Provider()); }, options);
  if (preload.joinable()) preload.join();
  return status;
}
