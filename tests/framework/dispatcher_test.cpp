/*
 * Drives a ProviderDispatcher the way a client would, by method name and JSON parameters, against
 * the small provider that TestProvider builds. A configure_provider call comes first: the value
 * its callback returns is what the create callback later receives, and an apply before it gives a
 * diagnostic. A plan's planned state and unknown paths are then passed on to apply, whose new
 * state serves update, read and import. Faults arrive in two forms, as an RpcError for bad
 * parameters and as diagnostics inside an ordinary result, and the helpers Ok and Err unwrap the
 * two. The last tests leave the dispatcher's methods aside and check UniqueId across threads and
 * the schema faults CheckProvider reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "framework/provider_dispatcher.h"

namespace framework {
namespace {

using nlohmann::json;
using plugin_server::RpcError;
using plugin_server::RpcResult;

// Travels inside a std::any from the configure callback to the create callback, which must cast to
// exactly this type. The counter is borrowed, so it has to outlive the provider, and it is atomic
// because creates run on several threads at once.
struct Meta {
  std::string domain;
  std::atomic<int>* creates;
};

// Builds a provider whose callbacks need no service. A null counter will do as long as no create
// runs, as in the tests that just check the schema.
Provider TestProvider(std::atomic<int>* creates) {
  Provider p;
  // The default lets a configuration without a domain pass although the attribute is required: a
  // null config ends up with "env.example".
  p.schema = {{"domain", String().Required().EnvDefault([] { return json("env.example"); })},
              {"debug", Bool().Optional()}};
  p.configure = [creates](ResourceData& d) -> common::StatusOr<std::any> {
    std::string domain = d.Get("domain").get<std::string>();
    // The domain "bad" is the one value that makes configuration fail; a test compares this text
    // word for word with the diagnostic.
    if (domain == "bad") return common::Status::Error("401 Unauthorized: wrong credentials");
    return std::any(Meta{domain, creates});
  };
  Resource r;
  r.schema = {{"name", String().Required()}, {"domain", String().Computed()}};
  r.create = [](ResourceData& d, const std::any& meta) {
    // The cast to a reference throws std::bad_any_cast when the meta is empty or of another type,
    // so a create that ran without configuration would not pass unnoticed.
    const Meta& m = std::any_cast<const Meta&>(meta);
    m.creates->fetch_add(1);
    // The id is derived from the name, "a" giving "a-id", so a caller can tell that an answer
    // belongs to its own request.
    d.SetId(d.Get("name").get<std::string>() + "-id");
    d.Set("domain", m.domain);
    return common::Status();
  };
  r.read = [](ResourceData&, const std::any&) { return common::Status(); };
  // Updates fail on purpose, so that a test can look at the state returned beside the error.
  r.update = [](ResourceData&, const std::any&) { return common::Status::Error("update failed"); };
  r.del = [](ResourceData&, const std::any&) { return common::Status(); };
  r.importer = ImportStatePassthrough;
  p.resources["test_thing"] = std::move(r);
  return p;
}

// Unwraps a result that must not be an RpcError. An error is recorded as a test failure without
// throwing, and a null JSON value is returned in its place. A result that carries diagnostics
// still passes, so callers check those themselves.
json Ok(const RpcResult& r) {
  if (const auto* e = std::get_if<RpcError>(&r)) ADD_FAILURE() << e->message;
  return std::holds_alternative<json>(r) ? std::get<json>(r) : json();
}

// The counterpart of Ok: it expects an RpcError and hands back a default one after recording the
// failure.
RpcError Err(const RpcResult& r) {
  EXPECT_TRUE(std::holds_alternative<RpcError>(r));
  return std::holds_alternative<RpcError>(r) ? std::get<RpcError>(r) : RpcError{};
}

// The counter is declared before the dispatcher because the provider keeps its address: members
// are built in this order and destroyed in reverse, so the counter outlives its user.
class DispatcherTest : public ::testing::Test {
 protected:
  std::atomic<int> creates{0};
  ProviderDispatcher d{TestProvider(&creates)};
};

TEST_F(DispatcherTest, SchemaDescribesProviderAndResources) {
  json schema = Ok(d.Dispatch("schema", nullptr));
  EXPECT_EQ(schema["provider"]["attributes"]["domain"]["required"], true);
  EXPECT_EQ(schema["provider"]["updatable"], false);
  EXPECT_EQ(schema["resources"]["test_thing"]["attributes"]["domain"]["computed"], true);
  EXPECT_EQ(schema["resources"]["test_thing"]["updatable"], true);
}

// A missing configuration is a diagnostic in a normal answer, not an RpcError, and the zero count
// shows that the create callback was not reached.
TEST_F(DispatcherTest, ApplyBeforeConfigureIsAnErrorDiagnostic) {
  json r = Ok(d.Dispatch("apply_resource_change",
                         {{"type", "test_thing"},
                          {"prior_state", nullptr},
                          {"planned_state", {{"id", ""}, {"attributes", {{"name", "a"}}}}}}));
  EXPECT_EQ(r["diagnostics"][0]["summary"], "the provider is not configured");
  EXPECT_EQ(creates.load(), 0);
}

TEST_F(DispatcherTest, ConfigureUsesEnvironmentDefaultAndReportsErrorsUnchanged) {
  json failed = Ok(d.Dispatch("configure_provider", {{"config", {{"domain", "bad"}}}}));
  EXPECT_EQ(
      failed["diagnostics"],
      json::parse(R"([{"severity":"error","summary":"401 Unauthorized: wrong credentials"}])"));
  // A failed configuration does not block a later one: the same dispatcher now accepts a null
  // config and falls back to the environment default.
  EXPECT_EQ(Ok(d.Dispatch("configure_provider", {{"config", nullptr}}))["diagnostics"],
            json::array());
  // The plan cannot know the computed domain, so its unknown paths go to apply along with the
  // planned state, and the create callback supplies the value from the meta.
  json plan = Ok(
      d.Dispatch("plan_resource_change",
                 {{"type", "test_thing"}, {"prior_state", nullptr}, {"config", {{"name", "a"}}}}));
  json applied = Ok(d.Dispatch("apply_resource_change", {{"type", "test_thing"},
                                                         {"prior_state", nullptr},
                                                         {"planned_state", plan["planned_state"]},
                                                         {"unknown", plan["unknown"]}}));
  EXPECT_EQ(applied["new_state"]["attributes"]["domain"], "env.example");
}

TEST_F(DispatcherTest, EveryResourceMethodAnswers) {
  ASSERT_EQ(
      Ok(d.Dispatch("configure_provider", {{"config", {{"domain", "t.example"}}}}))["diagnostics"],
      json::array());
  // The misspelt key makes two faults at once, an attribute the schema lacks and the required name
  // left out, hence two diagnostics.
  json validated = Ok(d.Dispatch("validate_resource_config",
                                 {{"type", "test_thing"}, {"config", {{"nmae", "x"}}}}));
  EXPECT_EQ(validated["diagnostics"].size(), 2u);
  EXPECT_EQ(Ok(d.Dispatch("validate_provider_config",
                          {{"config", {{"debug", "yes"}}}}))["diagnostics"][0]["path"],
            json({"debug"}));

  json plan = Ok(
      d.Dispatch("plan_resource_change",
                 {{"type", "test_thing"}, {"prior_state", nullptr}, {"config", {{"name", "a"}}}}));
  EXPECT_EQ(plan["action"], "create");
  // Paths start at the state object, so the id stands at the top while the domain lies below
  // "attributes".
  EXPECT_EQ(plan["unknown"], json::parse(R"([["id"],["attributes","domain"]])"));
  json state = Ok(d.Dispatch("apply_resource_change", {{"type", "test_thing"},
                                                       {"prior_state", nullptr},
                                                       {"planned_state", plan["planned_state"]},
                                                       {"unknown", plan["unknown"]},
                                                       {"config", {{"name", "a"}}}}))["new_state"];
  EXPECT_EQ(state, json::parse(R"({"id":"a-id","attributes":{"name":"a","domain":"t.example"}})"));

  // The name is not marked as forcing a new object, so changing it plans an update in place.
  json update =
      Ok(d.Dispatch("plan_resource_change",
                    {{"type", "test_thing"}, {"prior_state", state}, {"config", {{"name", "b"}}}}));
  EXPECT_EQ(update["action"], "update");
  json failed =
      Ok(d.Dispatch("apply_resource_change", {{"type", "test_thing"},
                                              {"prior_state", state},
                                              {"planned_state", update["planned_state"]}}));
  // The failure comes back together with a state that still holds the id, so the caller does not
  // lose track of the existing object.
  EXPECT_EQ(failed["diagnostics"][0]["summary"], "update failed");
  EXPECT_EQ(failed["new_state"]["id"], "a-id");

  EXPECT_EQ(
      Ok(d.Dispatch("read_resource", {{"type", "test_thing"}, {"state", state}}))["new_state"],
      state);
  // The importer passes the id through and the read callback stores nothing, which leaves both
  // attributes null.
  EXPECT_EQ(Ok(d.Dispatch("import_resource", {{"type", "test_thing"}, {"id", "x"}}))["state"],
            json::parse(R"({"id":"x","attributes":{"name":null,"domain":null}})"));
}

TEST_F(DispatcherTest, BadParamsNameTheMember) {
  // Malformed parameters are protocol errors, unlike faults in a configuration. The member is
  // looked for as part of the message, with a dotted path for a nested one: a prior state without
  // an id is reported as "prior_state.id". The unknown member has to be a list of paths, each a
  // list itself, so the flat list holding "name" is refused.
  struct Case {
    std::string method;
    json params;
    std::string member;
  } cases[] = {
      {"plan_resource_change", {{"type", 5}}, "type"},
      {"plan_resource_change", {{"type", "nope"}}, "type"},
      {"plan_resource_change", {{"type", "test_thing"}, {"prior_state", "x"}}, "prior_state"},
      {"plan_resource_change",
       {{"type", "test_thing"}, {"prior_state", {{"attributes", {}}}}},
       "prior_state.id"},
      {"validate_resource_config", {{"type", "test_thing"}, {"unknown", {"name"}}}, "unknown"},
      {"read_resource", {{"type", "test_thing"}, {"state", 1}}, "state"},
      {"import_resource", {{"type", "test_thing"}}, "id"},
      {"configure_provider", {{"config", json::array()}}, "config"},
  };
  for (const auto& c : cases) {
    RpcError e = Err(d.Dispatch(c.method, c.params));
    EXPECT_EQ(e.code, plugin_server::kInvalidParams) << c.method;
    EXPECT_NE(e.message.find(c.member), std::string::npos) << e.message;
  }
  // An unserved method has its own error code, and the message repeats the method's name.
  RpcError unknown = Err(d.Dispatch("frobnicate", json::object()));
  EXPECT_EQ(unknown.code, plugin_server::kMethodNotFound);
  EXPECT_NE(unknown.message.find("frobnicate"), std::string::npos);
}

TEST_F(DispatcherTest, ConcurrentAppliesShareTheConfiguredMeta) {
  ASSERT_EQ(
      Ok(d.Dispatch("configure_provider", {{"config", {{"domain", "t.example"}}}}))["diagnostics"],
      json::array());
  // Eight threads of 25 rounds make 200 creates, the total the counter must show at the end.
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run; everything else is shared by reference and stays alive until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "r" + std::to_string(t) + "_" + std::to_string(i);
        RpcResult plan = d.Dispatch(
            "plan_resource_change",
            {{"type", "test_thing"}, {"prior_state", nullptr}, {"config", {{"name", name}}}});
        const json& p = std::get<json>(plan);
        RpcResult applied =
            d.Dispatch("apply_resource_change", {{"type", "test_thing"},
                                                 {"prior_state", nullptr},
                                                 {"planned_state", p["planned_state"]},
                                                 {"unknown", p["unknown"]}});
        const json& s = std::get<json>(applied)["new_state"];
        // Both a mixed-up id and a wrong domain count as a mismatch. The threads just count, and
        // the main thread asserts once they are done.
        if (s["id"] != name + "-id" || s["attributes"]["domain"] != "t.example") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(creates.load(), kThreads * kEach);
}

TEST(UniqueIdTest, UniqueAndSortedAcrossThreads) {
  constexpr int kThreads = 4, kEach = 500;
  // The outer vector gets its full size before the threads start, so each thread can append to its
  // own list without a lock.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(UniqueId());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : made) {
    // Sortedness is checked within a thread, where the order of the calls is known. Equal
    // neighbours would pass here, so duplicates are left to the set below, which must hold 4 * 500
    // = 2000 ids.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(ProviderCheckDeathTest, MisuseAbortsWhenServed) {
  Provider p = TestProvider(nullptr);
  // A required attribute cannot have a default as well. CheckProvider reports this as a status,
  // while constructing a dispatcher from the same provider ends the process with the message.
  p.resources["test_thing"].schema["name"].Default("x");
  EXPECT_FALSE(CheckProvider(p).ok());
  EXPECT_DEATH(ProviderDispatcher{p}, "required and has a default");
}

// A reference must name a served type and one of its top-level attributes
// (or its id), also from inside a block.
TEST(ProviderCheckTest, ReferencesNameAServedTypeAndAttribute) {
  const struct {
    Attribute attribute;
    const char* error;  // empty: accepted
  } cases[] = {
      {String().Optional().References("test_thing", "name"), ""},
      {SetOf(Type::kString).Optional().References("test_thing", "id"), ""},
      {String().Optional().References("test_thng", "name"),
       "test_thing.link refers to test_thng, which is no resource type of the provider"},
      {String().Optional().References("test_thing", "nme"),
       "test_thing.link refers to test_thing.nme, which is no attribute of that type"},
      {SetOfBlock({{"to", String().Required().References("test_thing", "nme")}}).Optional(),
       "test_thing.link.to refers to test_thing.nme, which is no attribute of that type"},
      // A condition names a top-level attribute of the type, also from a block.
      {SetOfBlock({{"to", String().Optional().AppliesWhen("name", {"a"})}}).Optional(), ""},
      {SetOfBlock({{"to", String().Optional().AppliesWhen("to", {"a"})}}).Optional(),
       "test_thing.link.to applies when \"to\" holds a value, which is no attribute of the type"},
      {String().Computed().NamesTenantObject("test_thing", "nme"),
       "test_thing.link refers to test_thing.nme, which is no attribute of that type"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh provider, so the link attribute of one case cannot affect the
    // next.
    Provider p = TestProvider(nullptr);
    p.resources["test_thing"].schema["link"] = c.attribute;
    const common::Status s = CheckProvider(p);
    // Comparing the message, or an empty text on success, checks acceptance and the exact wording
    // in one step.
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error);
  }
}

}  // namespace
}  // namespace framework
