#include "plugin_server/serve_options.h"

#include <algorithm>
#include <thread>

namespace plugin_server {

std::size_t EffectiveThreadCount(const ServeOptions& options) {
  if (options.threads != 0) return options.threads;
  // Requests mostly wait on the network, so the pool is sized for the
  // host's parallelism rather than for the cores: a two-core machine must
  // still keep ten requests in flight. Workers start only when needed.
  return std::max<std::size_t>(ServeOptions::kMinThreads, std::thread::hardware_concurrency());
}

}  // namespace plugin_server
