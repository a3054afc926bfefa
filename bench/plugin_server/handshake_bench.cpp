// Start-up and round-trip costs of a plug-in. PLUGIN_BINARY picks the plug-in
// to time (default: the test plug-in built next to this benchmark).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "loop_harness.h"
#include "plugin_process.h"
#include "plugin_server/serve.h"

namespace {

namespace ps = plugin_server;
using plugin_server_testing::PluginProcess;

std::string PluginBinary() {
  const char* path = std::getenv("PLUGIN_BINARY");
  return path != nullptr && *path != '\0' ? path : DEFAULT_PLUGIN_BINARY;
}

constexpr std::chrono::seconds kPatience{30};

// Wall time from spawning the process to reading its handshake line.
void BM_ProcessStartToHandshake(benchmark::State& state) {
  const std::string binary = PluginBinary();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto plugin = PluginProcess::Start(binary, std::string(ps::kMagicCookieValue));
    if (!plugin.ok()) {
      state.SkipWithError(plugin.status().message().c_str());
      return;
    }
    auto line = (*plugin)->output().ReadLine(kPatience);
    const auto end = std::chrono::steady_clock::now();
    if (!line || *line + "\n" != ps::kHandshakeLine) {
      state.SkipWithError("no handshake line");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    (*plugin)->CloseInput();
    (void)(*plugin)->Wait(kPatience);
  }
}
BENCHMARK(BM_ProcessStartToHandshake)->UseManualTime()->Unit(benchmark::kMillisecond);

const std::string kSmallRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"type":"ossel_rule"}})";

// One small request and its answer through the plug-in's pipes. Against a
// plug-in without "echo" this times the unknown-method answer instead.
void BM_PluginRoundTrip(benchmark::State& state) {
  auto plugin = PluginProcess::Start(PluginBinary(), std::string(ps::kMagicCookieValue));
  if (!plugin.ok() || !(*plugin)->output().ReadLine(kPatience)) {
    state.SkipWithError("plug-in did not start");
    return;
  }
  for (auto _ : state) {
    if (!(*plugin)->WriteLine(kSmallRequest) || !(*plugin)->output().ReadLine(kPatience)) {
      state.SkipWithError("no answer");
      return;
    }
  }
  (*plugin)->CloseInput();
  (void)(*plugin)->Wait(kPatience);
}
BENCHMARK(BM_PluginRoundTrip)->Unit(benchmark::kMicrosecond);

// The same through the message loop in this process, without a child.
void BM_LoopRoundTrip(benchmark::State& state) {
  plugin_server_testing::LoopHarness loop(
      [](const std::string&, const nlohmann::json& params) -> ps::RpcResult { return params; });
  for (auto _ : state) {
    loop.SendLine(kSmallRequest);
    if (!loop.ReadAnswer()) {
      state.SkipWithError("no answer");
      return;
    }
  }
}
BENCHMARK(BM_LoopRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
