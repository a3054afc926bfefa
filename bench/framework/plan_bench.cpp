// Planning cost of a wide resource: 200 attributes of every kind, with
// nested blocks and sets, planned as a create and as a one-attribute update.
#include <benchmark/benchmark.h>

#include "framework/lifecycle.h"

namespace {

using framework::Type;
using nlohmann::json;

// Times PlanChange on a schema and a config that are generated in step. WideResource and
// WideConfig both name their attributes attr_N and choose the kind from N % 8, so the two switches
// must keep the same cases; 200 attributes give 25 of each kind. The create benchmark plans
// without a prior state, while the update benchmark turns the result of such a plan into the prior
// state and changes one attribute. All of this is built before the timed loops.
constexpr int kAttributes = 200;

framework::Resource WideResource() {
  framework::Resource r;
  framework::Schema block = {{"alg", framework::String().Optional()},
                             {"lifetime", framework::Int().Optional()},
                             {"secret_encoded", framework::Bool().Optional().Computed()},
                             {"scopes", framework::Map().Optional()}};
  for (int i = 0; i < kAttributes; ++i) {
    std::string name = "attr_" + std::to_string(i);
    switch (i % 8) {
      case 0:
        r.schema[name] = framework::String().Optional();
        break;
      case 1:
        r.schema[name] = framework::Bool().Optional();
        break;
      case 2:
        r.schema[name] = framework::Int().Optional().Computed();
        break;
      case 3:
        r.schema[name] = framework::ListOf(Type::kString).Optional();
        break;
      case 4:
        r.schema[name] = framework::SetOf(Type::kString).Optional();
        break;
      case 5:
        r.schema[name] = framework::Map().Optional();
        break;
      case 6:
        // At most one element is allowed, so WideConfig must supply a single block for this case.
        r.schema[name] = framework::ListOfBlock(block).Optional().MaxItems(1);
        break;
      default:
        r.schema[name] = framework::SetOfBlock(block).Optional();
        break;
    }
  }
  return r;
}

json WideConfig() {
  json config = json::object();
  // secret_encoded is left out on purpose: it is optional and computed, so the plan has to deal
  // with an unset computed value inside nested blocks.
  json element = {{"alg", "RS256"}, {"lifetime", 3600}, {"scopes", {{"read", "yes"}}}};
  for (int i = 0; i < kAttributes; ++i) {
    std::string name = "attr_" + std::to_string(i);
    switch (i % 8) {
      case 0:
        config[name] = "value " + std::to_string(i);
        break;
      case 1:
        // Mixes both values: attr_1 is false, attr_9 is true.
        config[name] = i % 3 == 0;
        break;
      case 2:
        config[name] = i;
        break;
      case 3:
        config[name] = {"https://a.example", "https://b.example", "https://c.example"};
        break;
      case 4:
        config[name] = {"read:x", "write:x", "delete:x", "list:x"};
        break;
      case 5:
        // The JSON library makes an object of a braced list whose elements are all pairs starting
        // with a string; the plain string lists above become arrays.
        config[name] = {{"k1", "v1"}, {"k2", "v2"}};
        break;
      case 6:
        config[name] = json::array({element});
        break;
      default: {
        json second = element;
        // The two elements must differ, as a set does not keep duplicates.
        second["alg"] = "HS256";
        config[name] = json::array({element, second});
      }
    }
  }
  return config;
}

void BM_PlanCreate(benchmark::State& state) {
  const framework::Resource r = WideResource();
  const json config = WideConfig();
  for (auto _ : state) {
    auto plan = framework::PlanChange(r, "wide", nullptr, config, {});
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanCreate)->Unit(benchmark::kMicrosecond);

void BM_PlanUpdate(benchmark::State& state) {
  const framework::Resource r = WideResource();
  json config = WideConfig();
  // The prior state is what the create would have recorded.
  auto created = framework::PlanChange(r, "wide", nullptr, config, {});
  json prior = {{"id", "x"}, {"attributes", created.planned_state["attributes"]}};
  // Visits the top-level attributes only, so a null inside a nested block stays null. value refers
  // into prior, so the assignment changes it in place.
  for (auto& [name, value] : prior["attributes"].items()) {
    if (value.is_null()) value = 1;  // computed values the service filled in
  }
  // Changed after prior was taken, so attr_0 goes from "value 0" to "changed" while the other
  // configured values stay equal.
  config["attr_0"] = "changed";
  for (auto _ : state) {
    auto plan = framework::PlanChange(r, "wide", prior, config, {});
    // Guards the figure: a plan that found no change, or chose another action, would measure
    // different work.
    if (plan.action != "update") state.SkipWithError("expected an update");
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
