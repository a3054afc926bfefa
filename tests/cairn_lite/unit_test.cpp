#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config.h"
#include "dependency_graph.h"
#include "references.h"
#include "state_lock.h"
#include "state_store.h"

namespace cairn_lite {
namespace {

AttributeSchema Attr(const std::string& type) {
  AttributeSchema a;
  a.type = type;
  return a;
}

TEST(References, SubstitutesKnownAndMarksUnknown) {
  KnownResource app{Json::parse(R"({"id":"app-1","attributes":{"tags":["a","b"],
      "settings":[{"label":"L"}],"value":null}})"),
                    Json::parse(R"([["attributes","value"]])")};
  ResourceLookup lookup = [&](const std::string& a) -> const KnownResource* {
    return a == "toy_item.app" ? &app : nullptr;
  };
  struct Case {
    std::string in;
    Json want;
    bool unknown;
  } cases[] = {
      {"${toy_item.app.tags}", Json::parse(R"(["a","b"])"), false},
      {"id=${toy_item.app.id}!", "id=app-1!", false},
      {"${toy_item.app.settings.0.label}", "L", false},
      {"${toy_item.app.value}", nullptr, true},
      {"x-${toy_item.app.value}", nullptr, true},
      {"${toy_item.later.id}", nullptr, true},
      {"$${literal}", "${literal}", false},
  };
  for (const auto& c : cases) {
    auto r = ResolveReferences(Json{{"f", Json::array({c.in})}}, lookup);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->config["f"][0], c.want) << c.in;
    EXPECT_EQ(r->unknown == Json::parse(R"([["f",0]])"), c.unknown) << c.in;
  }
  EXPECT_FALSE(ResolveReferences(Json("${toy_item.app}"), lookup).ok());
  EXPECT_FALSE(ResolveReferences(Json("${toy_item.app.id"), lookup).ok());
}

TEST(Configuration, ErrorsNameThePlace) {
  ProviderSchema schema;
  schema.resources["toy_item"].attributes["name"] = Attr("string");
  AttributeSchema block = Attr("list");
  block.max_items = 1;
  block.block = std::make_shared<BlockSchema>();
  block.block->attributes["label"] = Attr("string");
  schema.resources["toy_item"].attributes["settings"] = block;

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\n  \"resource\": {\n    \"toy_item\": { \"a\" { } }\n  }\n}",
       "main.json: invalid JSON at line 3, column"},
      {R"({"resource":{"toy_item":{"greet":{"nme":"x"}}}})",
       "resource.toy_item.greet: unsupported attribute \"nme\""},
      {R"({"resource":{"toy_item":{"g":{"settings":{"labl":"x"}}}}})",
       "resource.toy_item.g.settings.0: unsupported attribute \"labl\""},
      {R"({"resource":{"toy_nope":{"g":{}}}})", "unsupported resource type \"toy_nope\""},
      {R"({"resource":{"toy_item":{"a":{"name":"${toy_item.b.id}"},"b":{"name":"${toy_item.a.id}"}}}})",
       "dependency cycle: toy_item.a -> toy_item.b -> toy_item.a"},
      {R"({"resource":{"toy_item":{"a":{"name":"${toy_item.ghost.id}"}}}})",
       "resource.toy_item.a: reference to undeclared resource \"toy_item.ghost\""},
  };
  for (const auto& c : cases) {
    common::Status st;
    auto config = ParseConfiguration(c.text, "main.json");
    if (!config.ok()) {
      st = config.status();
    } else {
      st = CheckConfiguration(*config, schema);
      if (st.ok()) {
        auto deps = ConfigDependencies(*config);
        st = deps.ok() ? DependencyOrder(*deps).status() : deps.status();
      }
    }
    EXPECT_NE(st.message().find(c.error), std::string::npos) << st.message();
  }
}

TEST(Configuration, SingleObjectBlockBecomesArray) {
  ProviderSchema schema;
  AttributeSchema block = Attr("list");
  block.max_items = 1;
  block.block = std::make_shared<BlockSchema>();
  block.block->attributes["label"] = Attr("string");
  schema.resources["toy_item"].attributes["settings"] = block;
  auto config =
      ParseConfiguration(R"({"resource":{"toy_item":{"g":{"settings":{"label":"x"}}}}})", "c");
  ASSERT_TRUE(config.ok());
  ASSERT_TRUE(CheckConfiguration(*config, schema).ok());
  EXPECT_EQ(config->resources[0].body["settings"], Json::parse(R"([{"label":"x"}])"));
  // A block of several elements must be written as an array.
  schema.resources["toy_item"].attributes["settings"].max_items = 3;
  config = ParseConfiguration(R"({"resource":{"toy_item":{"g":{"settings":{"label":"x"}}}}})", "c");
  EXPECT_FALSE(CheckConfiguration(*config, schema).ok());
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cairn-lite-unit-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TempDir, StateRoundTripsAndRejectsCorruptFiles) {
  std::string path = dir_ + "/s.json";
  auto empty = LoadState(path);
  ASSERT_TRUE(empty.ok());
  StateStore store(path, *empty);
  ASSERT_TRUE(store
                  .Record("toy_item.b", "toy_item", "b",
                          Json::parse(R"({"id":"2","attributes":{}})"), {"toy_item.a"})
                  .ok());
  ASSERT_TRUE(store
                  .Record("toy_item.a", "toy_item", "a",
                          Json::parse(R"({"id":"1","attributes":{"name":"a"}})"), {})
                  .ok());
  auto loaded = LoadState(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->serial, 2);
  Json j = loaded->ToJson();
  EXPECT_EQ(j["resources"][0]["address"], "toy_item.a");
  EXPECT_EQ(j["resources"][1]["depends_on"], Json::array({"toy_item.a"}));
  ASSERT_TRUE(store.Record("toy_item.a", "toy_item", "a", Json(), {}).ok());
  EXPECT_EQ(LoadState(path)->resources.count("toy_item.a"), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // no temp files left

  std::ofstream(path) << "{\"format_version\":1,\n\"resources\":[";
  auto bad = LoadState(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("line 2"), std::string::npos) << bad.status().message();
}

TEST_F(TempDir, LockExcludesALiveHolderAndTakesOverADeadOne) {
  std::string path = dir_ + "/s.json";
  {
    auto first = StateLock::Acquire(path);
    ASSERT_TRUE(first.ok());
    auto second = StateLock::Acquire(path);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.status().message().find("locked by process"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  pid_t child = ::fork();
  if (child == 0) _exit(0);
  ::waitpid(child, nullptr, 0);
  std::ofstream(path + ".lock") << child << "\n";
  EXPECT_TRUE(StateLock::Acquire(path).ok());
}

}  // namespace
}  // namespace cairn_lite
