// Requests per second through the whole client against the in-process local
// tenant, with the TLS connections and token fetches each run needed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "emulator.h"
#include "management/management.h"
#include "management/rule.h"

namespace {

// Times rule reads through the management client, first one after another and then from several
// threads that share one client. Each benchmark lets Prepare start an emulator and a client of its
// own, creates a rule, notes the connection and token counts and runs its loop; Report subtracts
// the noted counts. The rule is created before they are noted, so the counters show only what the
// reads themselves needed.
struct Setup {
  // Members are destroyed in reverse order, so the emulator outlives this struct's hold on the
  // client that talks to it.
  std::unique_ptr<ossel_emulator::Emulator> emulator;
  std::shared_ptr<management::Management> client;
};

// On false the benchmark is already marked as skipped and setup may be half filled, so the caller
// must return at once.
bool Prepare(benchmark::State& state, Setup& setup) {
  auto started = ossel_emulator::Emulator::Start({});
  if (!started.ok()) {
    state.SkipWithError(started.status().message().c_str());
    return false;
  }
  setup.emulator = std::move(*started);
  ::setenv("SSL_CERT_FILE", setup.emulator->ca_path().c_str(), 1);
  auto made = management::New(setup.emulator->domain(), setup.emulator->client_id(),
                              setup.emulator->client_secret());
  if (!made.ok()) {
    state.SkipWithError(made.status().message().c_str());
    return false;
  }
  setup.client = *made;
  return true;
}

management::Rule BenchRule() {
  management::Rule rule;
  rule.Name = "bench";
  rule.Script = "function (u, c, cb) { cb(null, u, c); }";
  return rule;
}

void Report(benchmark::State& state, const Setup& setup, int connections_before, int tokens_before,
            std::int64_t requests) {
  // kIsRate divides the count by the elapsed time, which is wall time because both benchmarks use
  // UseRealTime.
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  state.counters["tls_connections"] = setup.emulator->connections_accepted() - connections_before;
  state.counters["token_fetches"] = setup.emulator->token_requests() - tokens_before;
}

void BM_SequentialRuleReads(benchmark::State& state) {
  Setup setup;
  if (!Prepare(state, setup)) return;
  const management::RuleManager rules(*setup.client);
  // Not const, because Create fills in the id that the reads ask for.
  management::Rule rule = BenchRule();
  if (!rules.Create(rule).ok()) return state.SkipWithError("create failed");
  int connections = setup.emulator->connections_accepted();
  int tokens = setup.emulator->token_requests();
  std::int64_t requests = 0;
  for (auto _ : state) {
    // One iteration is a batch of 100 reads with the registered argument, so the reported time is
    // per batch, not per read.
    for (int i = 0; i < state.range(0); ++i) {
      auto read = rules.Read(rule.GetID());
      if (!read.ok()) return state.SkipWithError(read.status().message().c_str());
      ++requests;
    }
  }
  Report(state, setup, connections, tokens, requests);
}
BENCHMARK(BM_SequentialRuleReads)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentRuleReads(benchmark::State& state) {
  Setup setup;
  if (!Prepare(state, setup)) return;
  const management::RuleManager rules(*setup.client);
  management::Rule rule = BenchRule();
  if (!rules.Create(rule).ok()) return state.SkipWithError("create failed");
  const int threads = static_cast<int>(state.range(0));
  const int per_thread = static_cast<int>(state.range(1));
  int connections = setup.emulator->connections_accepted();
  int tokens = setup.emulator->token_requests();
  std::int64_t requests = 0;
  // The workers only count failures here; the benchmark state is left to the main thread, which
  // checks the count after the loop.
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) {
          if (!rules.Read(rule.GetID()).ok()) ++failures;
        }
      });
    }
    // The workers hold references to locals of this function, so they must finish before the
    // iteration ends.
    for (auto& worker : workers) worker.join();
    // Added up by the main thread alone, so a plain integer is enough: 8 threads with 25 reads
    // each give 200 per iteration.
    requests += static_cast<std::int64_t>(threads) * per_thread;
  }
  if (failures.load() > 0) return state.SkipWithError("some reads failed");
  Report(state, setup, connections, tokens, requests);
}
BENCHMARK(BM_ConcurrentRuleReads)->Args({8, 25})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
