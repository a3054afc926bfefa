// Export turns the texts the served schema declares as copies of another
// object's attribute into references to that object.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "engine/export.h"
#include "rpc/schema.h"

namespace cairn_lite {
namespace {

// Exports a small made-up tenant and checks which copied texts become references, what objects
// then depend on and what grants are called. The Json builders feed the schema answers,
// ParseProviderSchema turns an answer into a schema, and ExportObjects combines that schema with
// tenant objects into an ExportResult, whose config and state the tests read. The schema must have
// parsed before the export, because the tests dereference it. The last test also passes a reader
// for data sources, backed by a table of canned answers.
Json Text(bool required = false) {
  return {{"type", "string"}, {"required", required}, {"optional", !required}};
}

// The attribute comes in by value, so the caller's copy stays undeclared. The declaration sits
// beside the type, which lets it go on a set as well as on a text; on a set it covers the elements
// one by one.
Json Refers(Json attribute, const char* type, const char* to) {
  attribute["references"] = {{"type", type}, {"attribute", to}};
  return attribute;
}

Json SetOfTexts() { return {{"type", "set"}, {"element", "string"}, {"optional", true}}; }

Json SchemaAnswer() {
  Json grant = {
      {"type", "set"},
      {"optional", true},
      {"block",
       {{"attributes", {{"api", Refers(Text(true), "t_api", "identifier")}, {"label", Text()}}}}}};
  // owner refers to id, which t_api does not list among its attributes: it stands for the object's
  // own id. twin refers to its own type, so the one app in the tenant offers itself as a match.
  return {{"resources",
           {{"t_app",
             {{"attributes",
               {{"name", Text(true)},
                {"app_id", {{"type", "string"}, {"computed", true}}},
                {"twin", Refers(Text(), "t_app", "app_id")}}}}},
            {"t_api", {{"attributes", {{"name", Text(true)}, {"identifier", Text(true)}}}}},
            {"t_link",
             {{"attributes",
               {{"name", Text(true)},
                {"app", Refers(Text(true), "t_app", "app_id")},
                {"apps", Refers(SetOfTexts(), "t_app", "app_id")},
                {"owner", Refers(Text(), "t_api", "id")},
                {"grants", grant}}}}}}}};
}

std::vector<TenantObject> Tenant() {
  const auto object = [](const char* type, const char* id, Json attributes) {
    return TenantObject{type, id, {{"id", id}, {"attributes", std::move(attributes)}}};
  };
  return {
      object("t_app", "a-1", {{"name", "web"}, {"app_id", "A1"}, {"twin", "A1"}}),
      object("t_api", "api-1", {{"name", "orders"}, {"identifier", "https://orders"}}),
      object("t_link", "l-1",
             {{"name", "one"},
              {"app", "A1"},
              {"apps", {"A1", "A2"}},
              {"owner", "api-1"},
              {"grants", {{{"api", "https://orders"}, {"label", "https://orders"}}}}}),
      // Texts another type holds, but not the referred one, stay texts.
      object("t_link", "l-2", {{"name", "two"}, {"app", "https://orders"}, {"owner", "a-1"}}),
  };
}

TEST(ExportReferences, SchemaDeclaredCopiesBecomeReferences) {
  auto schema = ParseProviderSchema(SchemaAnswer());
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  ExportResult result;
  ExportObjects(*schema, Tenant(), result);
  const Json& config = result.config["resource"];

  const struct {
    const char* pointer;
    Json expected;
  } cases[] = {
      {"/t_link/one/app", "${t_app.web.app_id}"},
      {"/t_link/one/apps", {"${t_app.web.app_id}", "A2"}},  // element-wise; A2 is no app
      {"/t_link/one/owner", "${t_api.orders.id}"},
      {"/t_link/one/grants/0/api", "${t_api.orders.identifier}"},
      {"/t_link/one/grants/0/label", "https://orders"},  // declares no reference
      {"/t_link/two/app", "https://orders"},
      {"/t_link/two/owner", "a-1"},
      {"/t_app/web/twin", "A1"},  // an object does not refer to itself
  };
  for (const auto& c : cases) {
    const Json::json_pointer at(c.pointer);
    // Reading a missing path through a const Json is undefined, so a missing one has to end the
    // test here and not at the comparison.
    ASSERT_TRUE(config.contains(at)) << c.pointer << " in " << config.dump();
    EXPECT_EQ(config[at], c.expected) << c.pointer;
  }
  // Four places in l-1 refer to two objects: app and apps to t_app.web, owner and the grant's api
  // to t_api.orders. The vector is compared exactly, so the export must list each address once and
  // in sorted order.
  EXPECT_EQ(result.state.resources.at("t_link.one").depends_on,
            (std::vector<std::string>{"t_api.orders", "t_app.web"}));
  EXPECT_TRUE(result.state.resources.at("t_link.two").depends_on.empty());
}

// A plug-in of an older protocol declares no references: export copies texts.
TEST(ExportReferences, NoDeclarationNoReference) {
  Json answer = SchemaAnswer();
  // Erasing by key does nothing where the key is absent, so attributes such as name need no check.
  // The loop reaches top-level attributes only; the api inside the grants block keeps its
  // declaration until it is erased separately below.
  for (auto& [type, block] : answer["resources"].items()) {
    for (auto& [name, attribute] : block["attributes"].items()) attribute.erase("references");
  }
  answer["resources"]["t_link"]["attributes"]["grants"]["block"]["attributes"]["api"].erase(
      "references");
  auto schema = ParseProviderSchema(answer);
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  ExportResult result;
  ExportObjects(*schema, Tenant(), result);
  EXPECT_EQ(result.config["resource"]["t_link"]["one"]["app"], "A1");
  EXPECT_TRUE(result.state.resources.at("t_link.one").depends_on.empty());

  answer["resources"]["t_link"]["attributes"]["app"]["references"] = {{"type", "t_app"}};
  auto malformed = ParseProviderSchema(answer);
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.status().message(),
            "plug-in schema: t_link.app.references needs a type and an attribute");
}

// A grant is named after the application and API it joins, looked up
// through their data sources when they are not exported themselves; the
// tenant's own API, which no lister returns, is referred to through the
// data source that names it, and that data block is written.
TEST(ExportReferences, GrantsNamedAfterWhatTheyJoinAndTheTenantsOwnApi) {
  const Json computed = {{"type", "string"}, {"computed", true}};
  Json lookup = Text();
  lookup["computed"] = true;
  const Json grant = {{"attributes",
                       {{"client_id", Refers(Text(true), "ossel_client", "client_id")},
                        {"audience", Refers(Text(true), "ossel_resource_server", "identifier")}}}};
  // tenant_object says that this attribute of the data source holds the identifier of an
  // ossel_resource_server, so the export can refer to that API although it is not among the
  // exported objects.
  Json own_api = computed;
  own_api["tenant_object"] = {{"type", "ossel_resource_server"}, {"attribute", "identifier"}};
  auto schema = ParseProviderSchema(
      {{"resources",
        {{"ossel_client", {{"attributes", {{"name", Text(true)}, {"client_id", computed}}}}},
         {"ossel_resource_server",
          {{"attributes", {{"name", Text(true)}, {"identifier", Text(true)}}}}},
         {"ossel_client_grant", grant}}},
       {"data_sources",
        {{"ossel_tenant", {{"attributes", {{"api", own_api}, {"domain", computed}}}}},
         {"ossel_client", {{"attributes", {{"name", computed}, {"client_id", lookup}}}}},
         {"ossel_resource_server",
          {{"attributes", {{"name", computed}, {"identifier", lookup}}}}}}}});
  ASSERT_TRUE(schema.ok()) << schema.status().message();
  // The keys are what read builds: the type alone for a lookup without arguments, else the type, a
  // colon and the value searched for, as in ossel_client:C1.
  const Json tenant_objects = {
      {"ossel_tenant", {{"api", "https://t1/api/v2/"}, {"domain", "t1"}}},
      {"ossel_client:C1", {{"name", "Web Shop"}, {"client_id", "C1"}}},
      {"ossel_client:C2", {{"name", "Night Worker"}, {"client_id", "C2"}}},
      {"ossel_resource_server:https://t1/api/v2/", {{"name", "Tenant API"}}},
      {"ossel_resource_server:https://orders", {{"name", "Orders"}}},
  };
  std::vector<std::string> reads;
  std::mutex mu;
  const DataSourceReader read = [&](const std::string& type,
                                    const Json& config) -> common::StatusOr<Json> {
    std::string key = type;
    for (const auto& [name, value] : config.items()) key += ":" + value.get<std::string>();
    // The lock lets the reader run on several threads at once. The log is written before the table
    // is consulted, so failed lookups count as reads too.
    std::lock_guard<std::mutex> lock(mu);
    reads.push_back(key);
    if (!tenant_objects.contains(key)) return common::Status::Error("nothing found");
    return Json{{"id", key}, {"attributes", tenant_objects[key]}};
  };
  const auto grant_object = [](const char* id, const char* client, const char* api) {
    return TenantObject{"ossel_client_grant",
                        id,
                        {{"id", id}, {"attributes", {{"client_id", client}, {"audience", api}}}}};
  };
  ExportResult result;
  // The three grants differ in what can be found: C1 and its API only by lookup, C2 among the
  // exported objects with the tenant's own API, and C9 with its API nowhere.
  ExportObjects(*schema,
                {TenantObject{"ossel_client",
                              "C2",
                              {{"id", "C2"},
                               {"attributes", {{"name", "Night Worker"}, {"client_id", "C2"}}}}},
                 grant_object("cgr_x81", "C1", "https://orders"),
                 grant_object("cgr_q02", "C2", "https://t1/api/v2/"),
                 grant_object("cgr_z77", "C9", "https://gone")},
                result, read, 2);
  // A looked-up object lends its name but gets no reference, since it is not exported: C1 reads as
  // Web Shop and its API as Orders, giving web_shop_orders, while both texts stay. Where the
  // lookup fails, the texts themselves make the name, as in c9_https_gone.
  const Json& grants = result.config["resource"]["ossel_client_grant"];
  EXPECT_EQ(grants, Json::parse(R"({
    "web_shop_orders": {"client_id": "C1", "audience": "https://orders"},
    "night_worker_tenant_api": {"client_id": "${ossel_client.night_worker.client_id}",
                                "audience": "${data.ossel_tenant.tenant.api}"},
    "c9_https_gone": {"client_id": "C9", "audience": "https://gone"}})"))
      << grants.dump(2);
  EXPECT_EQ(result.config["data"], Json::parse(R"({"ossel_tenant": {"tenant": {}}})"));
  EXPECT_EQ(result.state.resources.at("ossel_client_grant.night_worker_tenant_api").depends_on,
            (std::vector<std::string>{"data.ossel_tenant.tenant", "ossel_client.night_worker"}));
  // The exported application is not looked up again.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "ossel_client:C2"), 0);

  // Without data sources to read, names come from the texts, never the ids.
  ExportResult plain;
  ExportObjects(*schema, {grant_object("cgr_x81", "C1", "https://orders")}, plain);
  // The texts are lowercased and a run of punctuation becomes one underscore. The same grant was
  // web_shop_orders above, where the reader supplied names.
  EXPECT_TRUE(plain.config["resource"]["ossel_client_grant"].contains("c1_https_orders"));
  EXPECT_FALSE(plain.config.contains("data"));
}

}  // namespace
}  // namespace cairn_lite
