// One application enabled on a connection, beside one enabled by hand; the
// connection is made directly in the tenant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "management/connection.h"

namespace acceptance {
namespace {

constexpr char kAddress[] = "ossel_connection_client.app";

// The case makes the connection itself through the API, with one client already on its list, so
// the resource under test owns a single entry in a list it shares. The steps from ConvergenceSteps
// run first, and the step that disables the client outside the host comes after them.
TEST(ConnectionClientAcceptance, OneClientAmongOthersDriftImportDestroy) {
  Harness h;
  management::Connection connection;
  connection.Name = "members-db";
  connection.Strategy = "ossel";
  connection.EnabledClients = management::wire::List<management::wire::Any>{"by-hand"};
  const management::ConnectionManager connections(h.api());
  ASSERT_TRUE(connections.Create(connection).ok());
  const std::string id = connection.GetID();
  const std::string path = "connections/" + id;
  // A failed read records a test failure and gives an empty list, so callers go on without
  // touching a missing value. The id is captured by value, so copies of the lambda can be stored
  // in the case.
  const auto clients = [id](management::Management& api) {
    auto got = management::ConnectionManager(api).Read(id);
    EXPECT_TRUE(got.ok()) << got.status().message();
    return got.ok() ? got->GetEnabledClients() : std::vector<Json>{};
  };

  Case test_case;
  test_case.import_address = kAddress;
  test_case.remaining = [clients](management::Management& api) {
    // The by-hand client is there before the first step and must outlast the last, so it is taken
    // off the count. A list of just "by-hand" gives 1 - 1 = 0, nothing left over, while a failed
    // read gives 0 - 1 = -1.
    return static_cast<int>(clients(api).size()) - 1;
  };
  const Json config = {{"connection_id", id}, {"client_id", "app1"}};
  // Both attributes are needed, so the same configuration serves as minimal and full. The expected
  // PATCH holds the complete client list, because a body with "app1" alone would drop "by-hand".
  test_case.steps =
      ConvergenceSteps(h, {.address = kAddress,
                           .minimal = config,
                           .full = config,
                           .minimal_writes = std::vector<ExpectedRequest>{
                               {"PATCH", path, R"({"enabled_clients":["by-hand","app1"]})"}}});
  const std::vector<Step> own = {
      {.description = "disabled behind the host's back: enabled again, the other kept",
       .resources = Resources({{kAddress, config}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", path,
                                               R"({"enabled_clients":["by-hand","app1"]})"}},
       .before =
           [id](Harness& harness) {
             management::Connection patch;
             // Writing the list without "app1" is how the client gets disabled; the connection
             // itself stays.
             patch.EnabledClients = management::wire::List<management::wire::Any>{"by-hand"};
             ASSERT_TRUE(management::ConnectionManager(harness.api()).Update(id, patch).ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kAddress, {"<create>"}}},
       .check = [&h,
                 id](const Json& state) { EXPECT_EQ(state["resources"][0]["id"], id + ":app1"); }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
  // Checked once more after the run, by value and not by count: a list holding some other single
  // client would also have satisfied the remaining count.
  EXPECT_EQ(clients(h.api()), (std::vector<Json>{"by-hand"})) << "only its own client is taken";
}

}  // namespace
}  // namespace acceptance
