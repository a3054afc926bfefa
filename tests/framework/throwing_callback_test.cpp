// A resource callback that throws, served the way the plug-in serves it: the
// provider dispatcher inside the message loop. The host still gets a clean
// error answer, and the plug-in goes on serving.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "framework/provider_dispatcher.h"
#include "loop_harness.h"

namespace framework {
namespace {

using nlohmann::json;
using plugin_server_testing::LoopHarness;
using plugin_server_testing::Request;

// Builds a provider with one resource type whose create throws a std::exception and whose read
// throws a plain int, so both kinds of throw pass through the dispatcher.
Provider ThrowingProvider() {
  Provider p;
  p.configure = [](ResourceData&) -> common::StatusOr<std::any> { return std::any(); };
  Resource r;
  r.schema = {{"name", String().Required()}};
  r.create = [](ResourceData&, const std::any&) -> common::Status {
    throw std::runtime_error("the driver gave up");
  };
  // An int has no what() text to quote, which is why request 3 expects the fixed wording "the
  // plug-in failed" while request 2 expects the text of the exception.
  r.read = [](ResourceData&, const std::any&) -> common::Status { throw 42; };
  r.update = [](ResourceData&, const std::any&) { return common::Status(); };
  r.del = [](ResourceData&, const std::any&) { return common::Status(); };
  r.importer = ImportStatePassthrough;
  p.resources["test_thing"] = std::move(r);
  return p;
}

TEST(ThrowingCallbackTest, BecomesAnInternalErrorAnswerAndServingGoesOn) {
  ProviderDispatcher dispatcher(ThrowingProvider());
  // The handler holds the dispatcher by reference, so the dispatcher is declared first and is
  // destroyed after the loop.
  LoopHarness loop([&](const std::string& method, const json& params) {
    return dispatcher.Dispatch(method, params);
  });
  // With a null prior state this plan makes the apply a create, the callback that throws "the
  // driver gave up".
  const json planned = {{"id", ""}, {"attributes", {{"name", "a"}}}};
  loop.SendLine(Request(1, "configure_provider", {{"config", json::object()}}));
  // Taking the configure answer here leaves the answers to requests 2, 3 and 4 for Drain, hence
  // the count of three below.
  ASSERT_TRUE(loop.ReadAnswer().has_value());
  loop.SendLine(Request(2, "apply_resource_change",
                        {{"type", "test_thing"},
                         {"prior_state", nullptr},
                         {"planned_state", planned},
                         {"unknown", json::parse(R"([["id"]])")}}));
  loop.SendLine(Request(
      3, "read_resource",
      {{"type", "test_thing"}, {"state", {{"id", "a-id"}, {"attributes", {{"name", "a"}}}}}}));
  loop.SendLine(Request(4, "schema"));

  // Keyed by id, so the checks do not depend on the order of the answers.
  std::map<int, json> by_id;
  for (const json& answer : loop.Drain()) by_id[answer.at("id").get<int>()] = answer;
  ASSERT_EQ(by_id.size(), 3u);
  const struct {
    int id;
    const char* message;
  } failures[] = {
      {2, "Internal error: the driver gave up"},
      {3, "Internal error: the plug-in failed"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.id);
    ASSERT_TRUE(by_id.at(f.id).contains("error")) << by_id.at(f.id).dump();
    EXPECT_EQ(by_id.at(f.id)["error"]["code"], plugin_server::kInternalError);
    EXPECT_EQ(by_id.at(f.id)["error"]["message"], f.message);
  }
  // Request 4 was sent after both failing ones, so a normal schema answer shows that the loop
  // outlived the throws.
  EXPECT_TRUE(by_id.at(4)["result"]["resources"].contains("test_thing"));
  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->ok());
}

}  // namespace
}  // namespace framework
