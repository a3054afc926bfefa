// Requests per second on GET /api/v2/rules, each benchmark thread on its own
// keep-alive connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator.h"

namespace {

// Measures the throughput of the emulator's rule listing over TLS with plain libcurl handles. main
// starts the one emulator of the process and posts ten rules before it runs the benchmarks, so
// their threads find a filled store. Each benchmark thread then makes its own handle, fetches a
// token with it and repeats one GET on it; the emulator is all they share. The connection count
// printed at the end shows how well the handles kept their connections.
ossel_emulator::Emulator* SharedEmulator() {
  // A local static is initialised exactly once, even if several benchmark threads arrive together.
  static std::unique_ptr<ossel_emulator::Emulator> emulator = [] {
    auto started = ossel_emulator::Emulator::Start({});
    if (!started.ok()) {
      std::fprintf(stderr, "%s\n", started.status().message().c_str());
      std::abort();
    }
    return std::move(*started);
  }();
  return emulator.get();
}

// libcurl's write callback. It must return the number of bytes it was given, or curl fails the
// transfer. It appends, because one response can arrive in several pieces.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// curl owns the escaped text, so it is copied before curl_free releases it.
std::string QueryEscape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

// Returns an empty string if the transfer or the parse fails. The caller must already have set the
// CA file and the write callback on the handle; the connection opened here can be reused by the
// caller's next request.
std::string FetchToken(CURL* curl, const ossel_emulator::Emulator& emulator) {
  std::string body;
  std::string url = emulator.base_url() + "/oauth/token";
  std::string form =
      "grant_type=client_credentials&audience=" + QueryEscape(emulator.base_url() + "/api/v2/") +
      "&client_id=" + QueryEscape(emulator.client_id()) +
      "&client_secret=" + QueryEscape(emulator.client_secret());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl keeps only the pointer, so form has to live until the transfer is done. Setting this
  // option also turns the request into a POST.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl) != CURLE_OK) return "";
  // With exceptions turned off, malformed text gives a discarded value, which is_object rejects
  // below.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  return json.is_object() ? json.value("access_token", "") : "";
}

void BM_GetRules(benchmark::State& state) {
  ossel_emulator::Emulator& emulator = *SharedEmulator();
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_CAINFO, emulator.ca_path().c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  std::string token = FetchToken(curl, emulator);
  if (token.empty()) {
    state.SkipWithError("no token");
    curl_easy_cleanup(curl);
    return;
  }
  std::string url = emulator.base_url() + "/api/v2/rules?include_totals=true&per_page=50";
  curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Switches the handle back from the POST that FetchToken left on it.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  std::string body;
  // Replaces the pointer to FetchToken's own string, which no longer exists.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // Collect appends, so without this the body would grow with each iteration.
    body.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("request failed");
      // Leaves the loop without returning, so that the headers and the handle are still released.
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
// Rates are based on wall time, since the client threads spend part of it waiting for replies.
BENCHMARK(BM_GetRules)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ossel_emulator::Emulator& emulator = *SharedEmulator();
  // A realistic store: a few rules to list.
  {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_CAINFO, emulator.ca_path().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    std::string token = FetchToken(curl, emulator);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    std::string url = emulator.base_url() + "/api/v2/rules";
    std::string sink;
    for (int i = 0; i < 10; ++i) {
      std::string body =
          nlohmann::json{{"name", "rule " + std::to_string(i)}, {"script", "s"}}.dump();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      // Needed for the same reason as in BM_GetRules: the handle still points at FetchToken's
      // string. The replies are collected but not used.
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      curl_easy_perform(curl);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A total since the start, so it includes the connection used to post the rules.
  int connections = emulator.connections_accepted();
  std::printf("TLS connections accepted: %d\n", connections);
  curl_global_cleanup();
  return 0;
}
