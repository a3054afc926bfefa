// Many association resources on one object, applied in parallel against a
// slow tenant: every read-modify-write of the object's list keeps the
// others' elements. Prints what it measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "harness.h"
#include "management/connection.h"
#include "management/resource_server.h"

namespace acceptance {
namespace {

// Checks that parallel changes to a list held by one object do not overwrite each other, for
// scopes of an API and for clients of a connection. Each test creates the shared object directly,
// slows the tenant down, applies many association resources at once and then compares the tenant's
// list with the full expected set. The printed counts are informative; the set comparisons decide
// the result.
constexpr char kApi[] = "https://orders.example";
constexpr int kParallel = 10;
// The delay stretches the time between reading and writing the list, so that unsynchronised
// writers would overlap.
constexpr int kLatencyMs = 30;

// A failed read is reported and gives an empty set, because ASSERT cannot be used in a function
// that returns a value.
std::set<std::string> TenantScopes(management::Management& api) {
  auto server = management::ResourceServerManager(api).Read(kApi);
  EXPECT_TRUE(server.ok()) << server.status().message();
  std::set<std::string> values;
  for (const auto& scope :
       server.ok() ? server->GetScopes() : std::vector<management::ResourceServerScope>{}) {
    values.insert(scope.GetValue());
  }
  return values;
}

// The range excludes to: (3, 20) gives s3 to s19, seventeen resources. Keys follow the number, so
// moving from up removes the first ones and leaves the other addresses unchanged.
Json ScopeResources(int from, int to) {
  Json scopes = Json::object();
  for (int i = from; i < to; ++i) {
    scopes["s" + std::to_string(i)] = {{"resource_server_identifier", kApi},
                                       {"scope", "scope:" + std::to_string(i)}};
  }
  return {{"ossel_resource_server_scope", scopes}};
}

// Includes the scope added by hand, which no resource manages, so (3, 20) gives 18 values.
std::set<std::string> Expected(int from, int to) {
  std::set<std::string> values = {"by:hand"};
  for (int i = from; i < to; ++i) values.insert("scope:" + std::to_string(i));
  return values;
}

// Counts wanted values that are held; surplus ones go unnoticed here and are caught by the set
// comparison.
int Kept(const std::set<std::string>& held, const std::set<std::string>& wanted) {
  return static_cast<int>(std::count_if(wanted.begin(), wanted.end(),
                                        [&](const std::string& v) { return held.contains(v); }));
}

TEST(ParallelAssociations, TwentyScopesOnOneApiLoseNothing) {
  Harness h;
  management::ResourceServer server;
  server.Identifier = kApi;
  // Scopes has to be given a list before push_back can add to it.
  server.Scopes.emplace();
  server.Scopes->push_back({.Value = "by:hand"});
  ASSERT_TRUE(management::ResourceServerManager(h.api()).Create(server).ok());
  // Set after the create, so the setup request is not slowed down.
  h.tenant().SetLatencyMs(kLatencyMs);
  const std::string parallel = std::to_string(kParallel);

  h.WriteConfig(ScopeResources(0, 20));
  const CommandResult applied = h.CairnLite({"apply", "--parallelism", parallel});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  const std::set<std::string> after_create = TenantScopes(h.api());
  // One is subtracted for by:hand, which is reported separately: 21 values kept print as 20 of 20.
  std::printf(
      "%d of 20 scopes kept (and the one added by hand: %s) with %d parallel writers at "
      "%d ms latency\n",
      Kept(after_create, Expected(0, 20)) - 1, after_create.contains("by:hand") ? "kept" : "lost",
      kParallel, kLatencyMs);
  EXPECT_EQ(after_create, Expected(0, 20));

  // Three removed: exactly the other seventeen stay.
  h.WriteConfig(ScopeResources(3, 20));
  // Removal also rewrites the shared list, so three parallel removals could bring back or drop
  // other scopes.
  const CommandResult removed = h.CairnLite({"apply", "--parallelism", parallel});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  const std::set<std::string> after_removal = TenantScopes(h.api());
  std::printf("3 removed: %d of the other 17 kept, the one added by hand %s\n",
              Kept(after_removal, Expected(3, 20)) - 1,
              after_removal.contains("by:hand") ? "kept" : "lost");
  EXPECT_EQ(after_removal, Expected(3, 20));
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
}

TEST(ParallelAssociations, TwelveClientsOnOneConnectionLoseNothing) {
  Harness h;
  management::Connection connection;
  connection.Name = "members-db";
  connection.Strategy = "ossel";
  ASSERT_TRUE(management::ConnectionManager(h.api()).Create(connection).ok());
  h.tenant().SetLatencyMs(kLatencyMs);

  Json clients = Json::object();
  // Holds Json because GetEnabledClients returns Json values; each client name is inserted as a
  // JSON string.
  std::set<Json> wanted;
  for (int i = 0; i < 12; ++i) {
    const std::string client = "app" + std::to_string(i);
    clients[client] = {{"connection_id", connection.GetID()}, {"client_id", client}};
    wanted.insert(client);
  }
  h.WriteConfig({{"ossel_connection_client", clients}});
  const CommandResult applied = h.CairnLite({"apply", "--parallelism", std::to_string(kParallel)});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  auto read = management::ConnectionManager(h.api()).Read(connection.GetID());
  ASSERT_TRUE(read.ok()) << read.status().message();
  const std::vector<Json> enabled = read->GetEnabledClients();
  // Turning the list into a set ignores the order in which the parallel writers finished.
  const std::set<Json> held(enabled.begin(), enabled.end());
  std::printf("%zu of 12 clients kept with %d parallel writers at %d ms latency\n", held.size(),
              kParallel, kLatencyMs);
  EXPECT_EQ(held, wanted);
}

}  // namespace
}  // namespace acceptance
