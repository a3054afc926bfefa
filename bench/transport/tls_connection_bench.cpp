// CPU of the client per new TLS connection, one thread and ten at once: each
// request goes on a connection of its own (the tenant answers
// "Connection: close"). CPU is the client threads' own, so the in-process
// tenant's share is not counted. Also prints the peak RSS of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "emulator.h"
#include "transport/curl_transport.h"

namespace {

using transport::CurlTransport;

// Reads a clock that counts only the calling thread, so a difference means something only between
// two readings taken on the same thread.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Linux reports ru_maxrss in kilobytes, hence the division: 51200 gives 50 MB. It is a high-water
// mark for the whole process, emulator included, so a later run also shows the peak of an earlier
// one.
double PeakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Members are destroyed in reverse order, so this reference to the transport is dropped before the
// emulator it talks to goes away.
struct Setup {
  std::unique_ptr<ossel_emulator::Emulator> emulator;
  std::shared_ptr<CurlTransport> transport;
  std::string url;
};

// The emulator starts first because its CA path and base URL feed the later steps. On false the
// state is already marked as skipped, so the caller only has to return.
bool Prepare(benchmark::State& state, Setup& setup) {
  auto started = ossel_emulator::Emulator::Start({});
  if (!started.ok()) {
    state.SkipWithError(started.status().message().c_str());
    return false;
  }
  setup.emulator = std::move(*started);
  ::setenv("SSL_CERT_FILE", setup.emulator->ca_path().c_str(), 1);
  auto transport = CurlTransport::Create();
  if (!transport.ok()) {
    state.SkipWithError(transport.status().message().c_str());
    return false;
  }
  setup.transport = std::move(*transport);
  // Status 200 lets GetOnce count the answer as a success, while the header keeps the connection
  // from being reused, which would hide the handshake cost.
  ossel_emulator::FaultRule close;
  close.method = "GET";
  close.path = "/api/v2/ping";
  close.status = 200;
  close.body = "{}";
  close.headers = {{"Connection", "close"}};
  close.times = -1;
  setup.emulator->AddFault(close);
  setup.url = setup.emulator->base_url() + "/api/v2/ping";
  return true;
}

// An error, a timeout after 30 seconds and any status but 200 all count as a failure.
bool GetOnce(Setup& setup) {
  transport::Request request;
  request.method = "GET";
  request.url = setup.url;
  auto context = transport::Context().WithTimeout(std::chrono::seconds(30));
  auto response = setup.transport->Do(request, context);
  return response.ok() && response->status == 200;
}

// threads: clients at once; each makes `per_thread` requests per iteration.
void BM_NewTlsConnection(benchmark::State& state) {
  Setup setup;
  if (!Prepare(state, setup)) return;
  const int threads = static_cast<int>(state.range(0));
  const int per_thread = static_cast<int>(state.range(1));
  // The emulator's count is cumulative, so this baseline limits the result to connections accepted
  // during the loop.
  const int connections_before = setup.emulator->connections_accepted();
  std::atomic<int> failures{0};
  std::atomic<long long> cpu_ns{0};
  long long requests = 0;
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      // The lambda borrows the locals by reference, which holds because all workers are joined
      // before the iteration ends.
      workers.emplace_back([&] {
        const double start = ThreadCpuSeconds();
        for (int i = 0; i < per_thread; ++i) {
          if (!GetOnce(setup)) ++failures;
        }
        // Each worker adds its total once, as whole nanoseconds, after its last request.
        cpu_ns += static_cast<long long>((ThreadCpuSeconds() - start) * 1e9);
      });
    }
    for (auto& worker : workers) worker.join();
    requests += static_cast<long long>(threads) * per_thread;
  }
  // Leaves before the division below, since failed requests may have used CPU without opening a
  // connection.
  if (failures.load() > 0) return state.SkipWithError("some requests failed");
  const int connections = setup.emulator->connections_accepted() - connections_before;
  state.counters["connections"] = connections;
  // Nanoseconds to milliseconds, then per connection: 300,000,000 ns over 150 connections gives 2
  // ms.
  state.counters["client_cpu_ms_per_connection"] =
      static_cast<double>(cpu_ns.load()) / 1e6 / static_cast<double>(connections);
  // The inverted rate is elapsed time divided by requests: 150 requests in 3 s give 0.02 s each.
  state.counters["wall_per_request"] = benchmark::Counter(
      static_cast<double>(requests), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
  state.counters["peak_rss_mb"] = PeakRssMegabytes();
}
// The arguments are threads and requests per thread, so three iterations make 150 and 300
// requests. Real time is used because the work happens in threads other than the one running the
// loop.
BENCHMARK(BM_NewTlsConnection)
    ->Args({1, 50})
    ->Args({10, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
