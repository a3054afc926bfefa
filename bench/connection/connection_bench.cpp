// Cost of the widest record: building and encoding a connection whose
// options block sets every setting, and decoding a page of 50 connections.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/lifecycle.h"
#include "management/connection.h"
#include "management/wire.h"
#include "ossel/resource_ossel_connection.h"

namespace {

using nlohmann::json;

// Times how long a connection with a full options block takes to plan, build and encode, and how
// long a page of connections takes to decode or merely parse. EveryOption feeds FullConfig, whose
// config goes through PlanChange, DataForApply, buildConnection and the wire encoder; the two
// encode benchmarks differ in whether planning sits inside the timed loop. The page benchmarks
// work on text from ConnectionPage, which can run the same build and encode path once to get its
// options, so a change to EveryOption can move both the encode figures and those of the larger
// page.
json EveryOption() {
  return {
      {"validation", {{"username", R"({"min":1,"max":15})"}}},
      {"password_policy", "excellent"},
      {"password_history", {{{"enable", true}, {"size", 5}}}},
      {"password_no_personal_info", {{{"enable", true}}}},
      {"password_dictionary", {{{"enable", true}, {"dictionary", {"ossel", "password", "123"}}}}},
      {"password_complexity_options", {{{"min_length", 12}}}},
      {"api_enable_users", true},
      {"basic_profile", true},
      {"ext_admin", true},
      {"ext_is_suspended", true},
      {"ext_agreed_terms", true},
      {"ext_groups", true},
      {"ext_nested_groups", true},
      {"ext_assigned_plans", true},
      {"ext_profile", true},
      {"enabled_database_customization", true},
      {"brute_force_protection", false},
      {"import_mode", false},
      {"disable_signup", true},
      {"requires_username", true},
      {"custom_scripts",
       {{"login", "function login(email, password, cb) { cb(null); }"},
        {"get_user", "function getUser(email, cb) { cb(null); }"}}},
      {"configuration", {{"API_KEY", "k-123"}, {"REGION", "eu"}}},
      {"app_id", "app-1"},
      {"app_domain", "login.example.com"},
      {"client_id", "idp-client"},
      {"client_secret", "idp-secret"},
      {"domain_aliases", {"example.com", "example.org"}},
      {"max_groups_to_retrieve", "250"},
      {"tenant_domain", "corp.example.com"},
      {"use_wsfed", false},
      {"waad_protocol", "openid-connect"},
      {"waad_common_endpoint", true},
      {"name", "db-options"},
      {"twilio_sid", "AC123"},
      {"twilio_token", "tw-secret"},
      {"from", "+15550100"},
      {"syntax", "md_with_macros"},
      {"template", "Your code is @@password@@"},
      {"totp", {{"time_step", 300}, {"length", 6}}},
      {"messaging_service_sid", "MG123"},
      {"adfs_server", "https://adfs.example.com"},
      {"community_base_url", "https://community.example.com"},
  };
}

// The options block is a list holding one object. json::array spells that out, since a braced list
// around a single json value may be taken as a copy of that value instead of an array of one.
json FullConfig() {
  return {{"name", "bench-db"},
          {"strategy", "ossel"},
          {"enabled_clients", {"client-a", "client-b", "client-c"}},
          {"options", json::array({EveryOption()})}};
}

// Constructing this runs the plan. Members are initialised in declaration order and plan reads
// resource and config, so both must stay above it. The null prior state makes the plan a create.
struct Planned {
  framework::Resource resource = ossel::newConnection();
  json config = FullConfig();
  framework::PlanResult plan =
      framework::PlanChange(resource, "ossel_connection", nullptr, config, {});
};

// The resource data a create hands to the callback, then the record and its body.
void BM_BuildAndEncodeEveryOption(benchmark::State& state) {
  // Planned once, outside the loop, so the figure covers only the steps after the plan.
  const Planned planned;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Built afresh in each iteration from the same inputs, so filling the resource data counts
    // towards the time.
    framework::ResourceData d =
        framework::DataForApply(planned.resource, nullptr, planned.plan.planned_state,
                                planned.plan.unknown, planned.config);
    management::Connection connection = ossel::buildConnection(d);
    auto body = management::wire::EncodeBody(connection);
    if (!body.ok()) return state.SkipWithError(body.status().message().c_str());
    // The inputs never change, so the last iteration's size stands for them all; it is kept
    // outside the loop for the counter below.
    bytes = body->size();
    // Makes the encoded body count as used, so the compiler cannot drop the work that produced it.
    benchmark::DoNotOptimize(body);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAndEncodeEveryOption)->Unit(benchmark::kMicrosecond);

// The same with the plan that comes before it.
void BM_PlanBuildAndEncodeEveryOption(benchmark::State& state) {
  const framework::Resource resource = ossel::newConnection();
  const json config = FullConfig();
  for (auto _ : state) {
    // Planning is timed here. Subtracting the time of BM_BuildAndEncodeEveryOption leaves roughly
    // the cost of the plan.
    framework::PlanResult plan =
        framework::PlanChange(resource, "ossel_connection", nullptr, config, {});
    framework::ResourceData d =
        framework::DataForApply(resource, nullptr, plan.planned_state, plan.unknown, config);
    auto body = management::wire::EncodeBody(ossel::buildConnection(d));
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_PlanBuildAndEncodeEveryOption)->Unit(benchmark::kMicrosecond);

// A database connection's usual options, as the tenant answers them.
json TypicalOptions() {
  // The shape differs from the config in EveryOption: password_history is a plain object here and
  // a list of one there. The empty totp object and the null URL make the decoder go through those
  // cases too.
  return {{"passwordPolicy", "good"},       {"password_history", {{"enable", true}, {"size", 5}}},
          {"brute_force_protection", true}, {"disable_signup", false},
          {"requires_username", false},     {"totp", json::object()},
          {"community_base_url", nullptr}};
}

// A page as the tenant answers it; `every_option`: each connection carries
// the options object a create with every setting sends.
std::string ConnectionPage(int count, bool every_option) {
  json options = TypicalOptions();
  if (every_option) {
    // Takes the options from a real encoded create: build the record, encode it, parse the text
    // and keep its "options" member. This happens while the page is prepared, before the timed
    // loop starts.
    const Planned planned;
    framework::ResourceData d =
        framework::DataForApply(planned.resource, nullptr, planned.plan.planned_state,
                                planned.plan.unknown, planned.config);
    options = json::parse(management::wire::Encode(ossel::buildConnection(d)))["options"];
  }
  // length and total both equal count, so the page describes itself as the complete result.
  json page = {{"start", 0},
               {"limit", 50},
               {"length", count},
               {"total", count},
               {"connections", json::array()}};
  for (int i = 0; i < count; ++i) {
    const std::string name = "connection-" + std::to_string(i);
    // The large base keeps the ids equally long: i = 7 gives con_1000000000000007.
    page["connections"].push_back({{"id", "con_" + std::to_string(1000000000000000 + i)},
                                   {"name", name},
                                   {"strategy", "ossel"},
                                   {"is_domain_connection", false},
                                   {"options", options},
                                   {"enabled_clients", {"client-a", "client-b"}},
                                   {"realms", {name}}});
  }
  return page.dump();
}

void BM_DecodeConnectionPage(benchmark::State& state) {
  // The argument picks the options: 0 gives the typical ones, 1 the full set. The text is made
  // once and decoded again in each iteration.
  const std::string body = ConnectionPage(50, state.range(0) != 0);
  for (auto _ : state) {
    // A new, empty holder per iteration means that nothing is reused from the last decode;
    // destroying the decoded list is timed as well.
    std::optional<management::ConnectionList> holder;
    auto status = management::wire::Decode(body, holder);
    if (!status.ok()) return state.SkipWithError(status.message().c_str());
    benchmark::DoNotOptimize(holder);
  }
  // Total bytes over all iterations, from which the library reports a throughput that can be
  // compared between the small and the large page.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeConnectionPage)
    ->ArgName("every_option")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The JSON library's share of the decoding: the parse alone.
void BM_ParseConnectionPage(benchmark::State& state) {
  // Same page and same argument as BM_DecodeConnectionPage, so the two can be compared row by row;
  // what is left after the parse is roughly the cost of filling the records.
  const std::string body = ConnectionPage(50, state.range(0) != 0);
  for (auto _ : state) {
    auto parsed = management::wire::ParseJson(body);
    if (!parsed.ok()) return state.SkipWithError(parsed.status().message().c_str());
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseConnectionPage)
    ->ArgName("every_option")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
