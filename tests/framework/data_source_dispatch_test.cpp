// Data sources over the plug-in protocol: the schema member, validating a
// lookup and reading one, through the provider dispatcher.
#include <gtest/gtest.h>

#include <atomic>

#include "framework/provider_dispatcher.h"

namespace framework {
namespace {

using nlohmann::json;
using plugin_server::RpcError;
using plugin_server::RpcResult;

// What the managed resource declares; the data source reads the same object.
Schema ThingSchema() {
  // The attributes are picked so that deriving a read-only schema has something to change: a
  // required name with a validator, a list limited to three blocks, a required key inside the
  // block and a removed attribute. The schema test checks what becomes of the limit, the key and
  // the removed attribute.
  return {
      {"name", String().Required().ValidateWith(
                   [](const json&, const std::string&) { return std::vector<std::string>{}; })},
      {"secret", String().Computed().Sensitive()},
      {"tags", ListOfBlock({{"key", String().Required()}}).Optional().MaxItems(3)},
      {"legacy", String().Optional().Removed("gone")},
  };
}

// The read callback keeps the raw pointer to the counter, so the counter must outlive the provider
// and every copy made of it.
Provider TestProvider(std::atomic<int>* reads) {
  Provider p;
  p.schema = {{"domain", String().Optional()}};
  // The value 1 is a placeholder, since the callbacks here ignore their meta argument. What
  // matters is whether configure has run, because a read before it answers with a diagnostic.
  p.configure = [](ResourceData&) -> common::StatusOr<std::any> { return std::any(1); };
  Resource thing;
  thing.schema = ThingSchema();
  thing.create = thing.read = thing.update =
      thing.del = [](ResourceData&, const std::any&) { return common::Status(); };
  p.resources["test_thing"] = thing;
  DataSource source;
  // The second argument adds thing_id and replaces the derived form of name. Without the override
  // name would be computed only, like secret and tags, and a configuration could not look anything
  // up by it.
  source.schema = ReadOnlySchema(ThingSchema(), {{"thing_id", String().Optional().Computed()},
                                                 {"name", String().Optional().Computed()}});
  // This is a list of groups, here with one group of two attributes. A configuration must give
  // exactly one attribute of the group.
  source.exactly_one_of = {{"thing_id", "name"}};
  source.read = [reads](ResourceData& d, const std::any&) {
    reads->fetch_add(1);
    const json name = d.Get("name");
    if (name == "broken") return common::Status::Error("500 Internal Server Error: boom");
    // Returning success without calling SetId is how a lookup reports that nothing matched. The
    // dispatcher turns that into a "no object found" diagnostic, so a callback need not word one
    // itself.
    if (name == "quiet") return common::Status();  // found nothing, said nothing
    d.SetId("thing-1");
    d.Set("thing_id", "thing-1");
    // On a lookup by thing_id the name is left out of the configuration and is expected to read as
    // an empty string, so a name is filled in. On a lookup by name the given value is stored back.
    d.Set("name", name == "" ? json("by id") : name);
    d.Set("secret", "s3cret");
    return common::Status();
  };
  p.data_sources["test_thing"] = source;
  return p;
}

// ADD_FAILURE does not stop the test, so an unexpected fault is recorded and the caller goes on
// with a null value. Diagnostics inside a normal answer do not count as a failure here.
json Ok(const RpcResult& r) {
  if (const auto* e = std::get_if<RpcError>(&r)) ADD_FAILURE() << e->message;
  return std::holds_alternative<json>(r) ? std::get<json>(r) : json();
}

// The answer is const, so operator[] cannot add a missing member: "diagnostics" must be present.
// An empty list gives an empty string.
std::string FirstSummary(const json& answer) {
  const json& diagnostics = answer["diagnostics"];
  return diagnostics.empty() ? "" : diagnostics[0]["summary"].get<std::string>();
}

class DataSourceDispatchTest : public ::testing::Test {
 protected:
  // Fails the test on an RpcError alone. Diagnostics in the answer are dropped, which is fine for
  // this provider because its configure callback cannot fail.
  void Configure() { Ok(d.Dispatch("configure_provider", {{"config", json::object()}})); }
  json Read(const json& config) {
    return Ok(d.Dispatch("read_data_source", {{"type", "test_thing"}, {"config", config}}));
  }

  // Must stay declared before the dispatcher: the counter is then initialised before its address
  // is handed out and destroyed after the callbacks that hold it.
  std::atomic<int> reads{0};
  ProviderDispatcher d{TestProvider(&reads)};
};

TEST_F(DataSourceDispatchTest, SchemaServesDataSourcesBesideResources) {
  const json schema = Ok(d.Dispatch("schema", nullptr));
  ASSERT_TRUE(schema["data_sources"].contains("test_thing"));
  const json& source = schema["data_sources"]["test_thing"];
  EXPECT_EQ(source["updatable"], false);
  const json& attributes = source["attributes"];
  // Lookups are optional+computed; what the resource configures is computed only.
  EXPECT_EQ(attributes["name"]["optional"], true);
  EXPECT_EQ(attributes["name"]["computed"], true);
  EXPECT_EQ(attributes["thing_id"]["optional"], true);
  EXPECT_EQ(attributes["secret"]["sensitive"], true);
  EXPECT_EQ(attributes["tags"]["computed"], true);
  EXPECT_EQ(attributes["tags"]["optional"], false);
  // A size limit constrains what a user writes, so it has no place on an attribute that is
  // computed only. The same goes for the required key inside the block, which turns computed, and
  // for the removed attribute, which disappears.
  EXPECT_FALSE(attributes["tags"].contains("max_items"));
  EXPECT_EQ(attributes["tags"]["block"]["attributes"]["key"]["computed"], true);
  EXPECT_EQ(attributes["tags"]["block"]["attributes"]["key"]["required"], false);
  EXPECT_FALSE(attributes.contains("legacy"));
  // The resource's own schema is unchanged.
  EXPECT_EQ(schema["resources"]["test_thing"]["attributes"]["name"]["required"], true);
}

// Configure is not called, so validation has to work on an unconfigured provider. The counter at
// the end proves that no case reached the read callback.
TEST_F(DataSourceDispatchTest, ValidationChecksTheLookupsWithoutReading) {
  const struct {
    const char* what;
    json config;
    // Lists the paths whose values are not known yet; those attributes are null in the
    // configuration. An unknown value counts as given, so a known name together with an unknown
    // thing_id makes 2 and is refused.
    json unknown;
    std::string error;  // empty: valid
  } cases[] = {
      {"by name", {{"name", "a"}}, json::array(), ""},
      {"by id", {{"thing_id", "t"}}, json::array(), ""},
      {"by a name not known yet", {{"name", nullptr}}, {{"name"}}, ""},
      {"neither", json::object(), json::array(),
       "data source test_thing: exactly one of \"thing_id\" and \"name\" must be given, and none "
       "is"},
      {"both",
       {{"name", "a"}, {"thing_id", "t"}},
       json::array(),
       "data source test_thing: exactly one of \"thing_id\" and \"name\" must be given, 2 are"},
      {"one given, one not known yet",
       {{"name", "a"}, {"thing_id", nullptr}},
       {{"thing_id"}},
       "data source test_thing: exactly one of \"thing_id\" and \"name\" must be given, 2 are"},
      {"a computed attribute", {{"name", "a"}, {"secret", "x"}}, json::array(), "cannot be set"},
      {"an attribute it does not have",
       {{"name", "a"}, {"colour", "red"}},
       json::array(),
       "\"colour\" is not an attribute of data source test_thing"},
  };
  for (const auto& c : cases) {
    const json answer =
        Ok(d.Dispatch("validate_data_source_config",
                      {{"type", "test_thing"}, {"config", c.config}, {"unknown", c.unknown}}));
    if (c.error.empty()) {
      EXPECT_TRUE(answer["diagnostics"].empty()) << c.what << ": " << answer.dump();
    } else {
      // Matches a part of the summary, so a case may give a fragment such as "cannot be set".
      EXPECT_NE(FirstSummary(answer).find(c.error), std::string::npos)
          << c.what << ": " << answer.dump();
      EXPECT_EQ(answer["diagnostics"][0]["severity"], "error") << c.what;
    }
  }
  EXPECT_EQ(reads.load(), 0);
}

// Walks one dispatcher through its outcomes in order: not configured, found, callback error,
// nothing found and invalid lookup. Each outcome but the found one must leave the state null and
// explain itself in the first diagnostic.
TEST_F(DataSourceDispatchTest, ReadAnswersTheStateOrAnErrorWithoutOne) {
  json before = Read({{"name", "a"}});
  EXPECT_TRUE(before["state"].is_null());
  EXPECT_EQ(FirstSummary(before), "the provider is not configured");
  Configure();

  const json found = Read({{"name", "a"}});
  EXPECT_TRUE(found["diagnostics"].empty()) << found.dump();
  EXPECT_EQ(found["state"]["id"], "thing-1");
  const json& attributes = found["state"]["attributes"];
  EXPECT_EQ(attributes["secret"], "s3cret");
  EXPECT_EQ(attributes["thing_id"], "thing-1");
  // Every attribute of the schema, absent ones as null.
  EXPECT_TRUE(attributes.contains("tags"));
  EXPECT_TRUE(attributes["tags"].is_null() || attributes["tags"].empty());
  // The four are name, secret, tags and thing_id; the removed attribute must not show up in the
  // state either.
  EXPECT_EQ(attributes.size(), 4u);

  const json failed = Read({{"name", "broken"}});
  EXPECT_TRUE(failed["state"].is_null());
  EXPECT_EQ(FirstSummary(failed), "500 Internal Server Error: boom");

  const json nothing = Read({{"name", "quiet"}});
  EXPECT_TRUE(nothing["state"].is_null());
  EXPECT_EQ(FirstSummary(nothing), "data source test_thing: no object found");

  // Comparing with the count taken just before shows that the invalid lookup stops ahead of the
  // callback, however many reads came earlier.
  const int reads_so_far = reads.load();
  const json invalid = Read({{"name", "a"}, {"thing_id", "t"}});
  EXPECT_TRUE(invalid["state"].is_null());
  EXPECT_NE(FirstSummary(invalid).find("exactly one of"), std::string::npos);
  EXPECT_EQ(reads.load(), reads_so_far);
}

// A well-formed request for a type the provider lacks gets a normal answer with a diagnostic,
// while a type that is not even a string is a protocol fault.
TEST_F(DataSourceDispatchTest, UnknownTypeIsADiagnosticAndBadParamsAFault) {
  Configure();
  for (const char* method : {"read_data_source", "validate_data_source_config"}) {
    const json answer =
        Ok(d.Dispatch(method, {{"type", "test_gadget"}, {"config", json::object()}}));
    EXPECT_EQ(FirstSummary(answer), "this provider has no data source test_gadget") << method;
    // The default covers an answer without a state member, so one check serves both methods.
    EXPECT_TRUE(answer.value("state", json()).is_null()) << method;
    const RpcResult bad = d.Dispatch(method, {{"type", 7}});
    ASSERT_TRUE(std::holds_alternative<RpcError>(bad)) << method;
    EXPECT_EQ(std::get<RpcError>(bad).code, plugin_server::kInvalidParams);
    EXPECT_EQ(std::get<RpcError>(bad).message, "params.type must be a string");
  }
  EXPECT_EQ(reads.load(), 0);
}

TEST(DataSourceCheckTest, LookupGroupsNameArgumentsOfTheDataSource) {
  std::atomic<int> reads{0};
  Provider p = TestProvider(&reads);
  EXPECT_TRUE(CheckProvider(p).ok()) << CheckProvider(p).message();
  // The secret attribute is computed only, so a configuration can never give it and a lookup group
  // must not name it.
  p.data_sources["test_thing"].exactly_one_of = {{"thing_id", "secret"}};
  EXPECT_NE(CheckProvider(p).message().find("looks up by \"secret\""), std::string::npos);
  // Starts again from a good provider, so that the missing callback is the only fault left to
  // report.
  p = TestProvider(&reads);
  p.data_sources["test_thing"].read = nullptr;
  EXPECT_NE(CheckProvider(p).message().find("no read callback"), std::string::npos);
}

}  // namespace
}  // namespace framework
