// A plug-in built from the real server with a small dispatcher, run as a
// child process by the tests and the handshake benchmark.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "plugin_server/serve.h"

namespace {

namespace ps = plugin_server;

class TestDispatcher : public ps::Dispatcher {
 public:
  ps::RpcResult Dispatch(const std::string& method, const nlohmann::json& params) override {
    if (method == "echo") return params;
    if (method == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(params.value("ms", 0)));
      return params;
    }
    if (method == "print") {
      // Stray output of provider code must not reach the protocol stream.
      std::printf("stray printf\n");
      std::fflush(stdout);
      std::cout << "stray cout" << std::endl;
      return nlohmann::json::object();
    }
    if (method == "throw") throw std::runtime_error("test plug-in failure");
    return ps::RpcError{ps::kMethodNotFound, "Method not found: " + method};
  }
};

}  // namespace

int main() {
  return ps::Serve([] {
    // Lets the tests see whether the factory ran.
    std::fprintf(stderr, "factory called\n");
    return std::make_unique<TestDispatcher>();
  });
}
