// Cost of reading client-grant pages: decoding one page of 50, and the
// page-by-page grant search against a local tenant holding 5,000 grants.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator.h"
#include "management/client.h"
#include "management/client_grant.h"
#include "management/management.h"
#include "management/resource_server.h"

namespace {

// Times the decoding of one page of client grants, and the search for a grant by id through the
// client against a filled tenant. The decode benchmark needs no server and uses text from
// GrantPageBody. The search benchmark uses SharedTenant, which creates the clients, the APIs and a
// grant for each pair of them on first use, then lists the first and the last page to learn which
// ids lie at the two ends. Searching for those two ids gives the cheapest and the dearest case.
constexpr int kClients = 100;
constexpr int kApis = 50;  // kClients * kApis grants, one per pair
// The listing below passes only a page number, so this must equal the page size that List uses, or
// the page count comes out wrong.
constexpr int kPerPage = 50;

[[noreturn]] void Fail(const std::string& what, const common::Status& status) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), status.message().c_str());
  std::abort();
}

std::string GrantPageBody(int grants) {
  nlohmann::json page = {{"start", 0},
                         {"limit", grants},
                         {"length", grants},
                         {"total", grants},
                         {"client_grants", nlohmann::json::array()}};
  for (int i = 0; i < grants; ++i) {
    // The last digit of the client id runs from 0 to 9, so ten clients repeat over the page and
    // the ids stay equally long, while each grant has its own audience.
    page["client_grants"].push_back(
        {{"id", "cgr_" + std::to_string(1000000 + i)},
         {"client_id", "Kp3vX9cQz2Lm8RtY6wBn0sHd4JfG7aE" + std::to_string(i % 10)},
         {"audience", "https://api-" + std::to_string(i) + ".example.com/v1"},
         {"scope", {"read:users", "update:users", "delete:users", "create:user_tickets"}}});
  }
  return page.dump();
}

void BM_DecodeGrantPage(benchmark::State& state) {
  const std::string body = GrantPageBody(kPerPage);
  for (auto _ : state) {
    // Starts empty in each iteration, so no storage is carried over from the previous decode.
    std::optional<management::ClientGrantList> holder;
    auto status = management::wire::Decode(body, holder);
    if (!status.ok()) {
      state.SkipWithError(status.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(holder);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeGrantPage)->Unit(benchmark::kMicrosecond);

// One tenant with 5,000 grants and a client for it, made on first use.
struct Tenant {
  // Declared before api so that it is destroyed after this struct's hold on the client.
  std::unique_ptr<ossel_emulator::Emulator> emulator;
  std::shared_ptr<management::Management> api;
  std::string first_id, last_id;
  int pages = 0;
};

Tenant& SharedTenant() {
  // Built once and kept until the process ends. The benchmark library may call a benchmark
  // function several times while it settles on an iteration count, and both arguments use this
  // tenant, so the 5,000 creates are not repeated.
  static Tenant tenant = [] {
    Tenant made;
    auto started = ossel_emulator::Emulator::Start({});
    if (!started.ok()) Fail("start", started.status());
    made.emulator = std::move(*started);
    ::setenv("SSL_CERT_FILE", made.emulator->ca_path().c_str(), 1);
    auto api = management::New(made.emulator->domain(), made.emulator->client_id(),
                               made.emulator->client_secret());
    if (!api.ok()) Fail("connect", api.status());
    made.api = *api;
    const management::ClientManager client_manager(*made.api);
    const management::ResourceServerManager server_manager(*made.api);
    const management::ClientGrantManager grant_manager(*made.api);

    std::vector<std::string> clients, audiences;
    for (int i = 0; i < kClients; ++i) {
      management::Client client;
      client.Name = "app-" + std::to_string(i);
      if (auto status = client_manager.Create(client); !status.ok()) Fail("client", status);
      // Create has written the id into the record; the grants below need it.
      clients.push_back(client.GetClientID());
    }
    for (int i = 0; i < kApis; ++i) {
      management::ResourceServer server;
      server.Identifier = "https://api-" + std::to_string(i) + ".example.com";
      if (auto status = server_manager.Create(server); !status.ok()) Fail("api", status);
      audiences.push_back(server.GetIdentifier());
    }
    for (const auto& client_id : clients) {
      for (const auto& audience : audiences) {
        management::ClientGrant grant;
        grant.ClientID = client_id;
        grant.Audience = audience;
        grant.Scope = management::wire::List<management::wire::Any>{"read:things"};
        if (auto status = grant_manager.Create(grant); !status.ok()) Fail("grant", status);
      }
    }

    // The ends are taken from the listing itself, so nothing depends on grants being listed in the
    // order they were created.
    auto first = grant_manager.List({management::Page(0)});
    if (!first.ok()) Fail("list", first.status());
    // Rounds up: 5000 grants give (5000 + 49) / 50 = 100 pages, and 5001 would give 101.
    made.pages = (first->Total + kPerPage - 1) / kPerPage;
    // Pages count from zero, so the last of 100 pages is number 99.
    auto last = grant_manager.List({management::Page(made.pages - 1)});
    if (!last.ok()) Fail("list", last.status());
    // front and back are undefined on an empty list, so this has to come first.
    if (first->ClientGrants.empty() || last->ClientGrants.empty()) {
      Fail("list", common::Status::Error("empty page"));
    }
    made.first_id = first->ClientGrants.front().GetID();
    made.last_id = last->ClientGrants.back().GetID();
    return made;
  }();
  return tenant;
}

// Finds a grant on the first page or on the last one; "per_page_time" is the
// wall time of one GET and decode of a page of 50.
void BM_GrantSearch(benchmark::State& state) {
  Tenant& tenant = SharedTenant();
  const bool on_last_page = state.range(0) != 0;
  const std::string& id = on_last_page ? tenant.last_id : tenant.first_id;
  // The figures below rest on this: the first id is expected to cost one page and the last id all
  // of them.
  const int pages = on_last_page ? tenant.pages : 1;
  // Noted before the loop, so the connections used to fill the tenant are left out.
  const int connections_before = tenant.emulator->connections_accepted();
  for (auto _ : state) {
    auto grant = management::ClientGrantManager(*tenant.api).Read(id);
    // The id is compared as well, so a search that returned some other grant is not timed as a
    // success.
    if (!grant.ok() || grant->GetID() != id) {
      state.SkipWithError(grant.ok() ? "wrong grant" : grant.status().message().c_str());
      return;
    }
  }
  state.counters["pages"] = pages;
  // Shows whether the transport keeps its connection between pages.
  state.counters["connections_per_page"] =
      static_cast<double>(tenant.emulator->connections_accepted() - connections_before) /
      (static_cast<double>(state.iterations()) * pages);
  // The rate is pages * iterations / time, and kInvert turns it into time per page. A search over
  // 100 pages that takes 200 ms is shown as 2 ms.
  state.counters["per_page_time"] = benchmark::Counter(
      pages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Runs twice: last_page 0 looks for the first id, 1 for the last.
BENCHMARK(BM_GrantSearch)
    ->ArgName("last_page")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
