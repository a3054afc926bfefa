#include "framework/plugin_server/serve_options.h"

#include <algorithm>
#include <thread>

namespace framework::plugin_server {

std::size_t EffectiveThreadCount(const ServeOptions& options) {
  if (options.threads != 0) return options.threads;
  // Requests mostly wait on the network, so even a small machine gets a few.
  return std::max<std::size_t>(4, std::thread::hardware_concurrency());
}

}  // namespace framework::plugin_server
