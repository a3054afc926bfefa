// The plug-in's entry point: the host starts it and talks to it over
// standard input and output.
#include <memory>

#include "framework/plugin_server/serve.h"
#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"

int main() {
  ossel::InitProcessPatterns();
  return framework::plugin_server::Serve(
      [] { return std::make_unique<framework::ProviderDispatcher>(ossel::Provider()); });
}
