// The real plug-in answers the data-source methods over its standard streams,
// as a host calls them, before any provider configuration.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loop_harness.h"
#include "plugin_process.h"
#include "plugin_server/serve.h"

namespace {

using nlohmann::json;
using plugin_server_testing::kPatience;
using plugin_server_testing::PluginProcess;
using plugin_server_testing::Request;

// Sends four requests to one plug-in process, closes its input, and then checks the collected
// answers by request id.
TEST(DataSourceWireTest, SchemaValidationAndReadTravelAsTheProtocolSays) {
  auto started = PluginProcess::Start(PROVIDER_BIN, std::string(plugin_server::kMagicCookieValue));
  ASSERT_TRUE(started.ok()) << started.status().message();
  PluginProcess& plugin = **started;
  // The handshake must be the first line of output, before any request is written. If no line
  // arrives in time, value_or turns that into a failed comparison.
  ASSERT_EQ(plugin.output().ReadLine(kPatience).value_or("") + "\n", plugin_server::kHandshakeLine);
  ASSERT_TRUE(plugin.WriteLine(Request(1, "schema")));
  // role_id is null in the configuration but listed as unknown, so it must count as a lookup
  // beside name.
  ASSERT_TRUE(plugin.WriteLine(Request(2, "validate_data_source_config",
                                       {{"type", "ossel_role"},
                                        {"config", {{"name", "a"}, {"role_id", nullptr}}},
                                        {"unknown", {{"role_id"}}}})));
  ASSERT_TRUE(plugin.WriteLine(
      Request(3, "read_data_source", {{"type", "ossel_rule"}, {"config", json::object()}})));
  // This type and lookup are valid, so only the missing provider configuration is left to refuse
  // the read.
  ASSERT_TRUE(plugin.WriteLine(
      Request(4, "read_data_source", {{"type", "ossel_role"}, {"config", {{"name", "a"}}}})));
  // The end of input lets the plug-in finish, and the end of its output then stops the loop below.
  // With the input left open, the loop would wait until its patience ran out.
  plugin.CloseInput();

  // Keyed by request id, so the checks do not depend on the order in which answers arrive.
  std::map<int, json> answers;
  while (auto line = plugin.output().ReadLine(kPatience)) {
    // A blank line is no answer, and parsing it would throw.
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    const json answer = json::parse(*line);
    answers[answer["id"].get<int>()] = answer;
  }
  // Has to come before the lookups below: indexing the map with a missing id would quietly add an
  // empty answer.
  ASSERT_EQ(answers.size(), 4u);
  const json& sources = answers[1]["result"]["data_sources"];
  // Only presence is checked, so a further data source would not break this test.
  for (const char* type : {"ossel_tenant", "ossel_client", "ossel_clients", "ossel_connection",
                           "ossel_resource_server", "ossel_role", "ossel_user"}) {
    EXPECT_TRUE(sources.contains(type)) << type;
  }
  EXPECT_EQ(sources["ossel_role"]["updatable"], false);
  // A lookup not known yet counts as given: two lookups are one too many.
  EXPECT_EQ(answers[2]["result"]["diagnostics"][0]["summary"],
            "data source ossel_role: exactly one of \"role_id\" and \"name\" must be given, 2 "
            "are");
  // A resource type is no data source: a diagnostic, not a protocol fault.
  EXPECT_EQ(answers[3]["result"]["diagnostics"][0]["summary"],
            "this provider has no data source ossel_rule");
  // A refused read carries no state, so a host cannot mistake it for an empty result.
  EXPECT_TRUE(answers[3]["result"]["state"].is_null());
  // The unknown type in request 3 was reported by name although the provider was just as
  // unconfigured there, so the type is checked first.
  EXPECT_EQ(answers[4]["result"]["diagnostics"][0]["summary"], "the provider is not configured");
  EXPECT_TRUE(answers[4]["result"]["state"].is_null());
}

}  // namespace
