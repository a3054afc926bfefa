// The plug-in's entry point: the host starts it and talks to it over
// standard input and output.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"
#include "plugin_server/serve.h"
#include "protocol/protocol.h"
#include "transport/cancellation.h"
#include "transport/event_loop.h"

namespace {

// A plug-in whose host has died has nobody to answer: it ends with it rather
// than finish a long walk for nobody. The check after the request closes the
// race with a host that died before it.
bool EndWithParent() {
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return true;  // standard input still ends it
  return ::getppid() == parent;
}

#ifndef CAIRN_PROVIDER_VERSION
#error "the build sets CAIRN_PROVIDER_VERSION"
#endif

constexpr char kUsage[] =
    "Usage: cairn-provider-ossel [--version | --help]\n"
    "\n"
    "The Ossel provider plug-in for Cairn. A Cairn host (such as cairn-lite)\n"
    "starts it and talks to it over standard input and output; it is not\n"
    "run by hand.\n"
    "\n"
    "Options:\n"
    "  --version  print the version and the plug-in protocol version\n"
    "  --help     print this help\n";

// Answers the two flags a person may give; -1 when the host started it.
int AnswerCommandLine(int argc, char** argv) {
  if (argc < 2) return -1;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("cairn-provider-ossel %s (plug-in protocol %s)\n", CAIRN_PROVIDER_VERSION,
                protocol::kProtocolVersion);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs("Error: cairn-provider-ossel takes no arguments but --version or --help\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = AnswerCommandLine(argc, argv); answered >= 0) return answered;
  if (!EndWithParent()) return 1;
  ossel::InitProcessPatterns();
  // The HTTPS client is opened while the host reads the schema and checks
  // its configuration, so the first request does not wait for it.
  std::thread preload;
  plugin_server::ServeOptions options;
  options.after_handshake = [&preload] {
    try {
      // The first request is read once it runs.
      preload = std::thread([] { (void)transport::StartProcessLoop(); });
    } catch (const std::system_error&) {
      // Opened by the first request instead.
    }
  };
  // The provider's management clients carry the process's cancellation, so
  // the requests in flight end at once instead of running to completion.
  options.on_input_closed = [] { transport::ProcessCancellation()->Cancel(); };
  // Requests are read and served on the loop once it runs.
  options.event_loop = [&preload] {
    if (preload.joinable()) preload.join();
    return transport::ProcessLoop();
  };
  const int status = plugin_server::Serve(
      [] { return std::make_unique<framework::ProviderDispatcher>(ossel::Provider()); }, options);
  if (preload.joinable()) preload.join();
  transport::StopProcessLoop();  // every request is answered by now
  return status;
}
