// The wire binding's own rules, on a small record: which rows a build sends,
// what an update leaves out, and how each read-back rule records an answer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/resource.h"
#include "management/wire.h"
#include "ossel/wire_binding.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// Each row gives the member's type, its name in C++, its key on the wire and when encoding leaves
// it out. Tags is left out only when absent, which is what lets an emptied list go out as
// "tags":[].
#define PROBE_FIELDS(X)                                       \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)     \
  X(std::optional<long long>, Size, "size", kOmitEmpty)       \
  X(std::optional<std::string>, Status, "status", kOmitEmpty) \
  X(std::optional<std::string>, Secret, "secret", kOmitEmpty) \
  X(std::optional<std::string>, Method, "method", kOmitEmpty) \
  X(std::optional<management::wire::List<management::wire::Any>>, Tags, "tags", kOmitAbsent)

// The tests fill this record with designated initializers, so it must stay an aggregate, and the
// initializers must follow the order of the rows above.
struct Probe {
  OSSEL_RECORD_BODY(Probe, PROBE_FIELDS)
};

using Row = Bound<Probe>;

// Ties each configuration key to its schema, its record member and its rule for reading back.
// Schema, Build, Read and Element all work from this one table, so a changed row affects planning,
// requests and recorded state together.
const Binding<Probe>& ProbeFields() {
  // The rows differ on purpose so that each rule has a witness. name is sent on create only,
  // secret is never read back, method is read back only if the answer has it, and tags uses its
  // own build helper and records an empty list as absent. notes has no member, so it exists in
  // configuration and state but never on the wire.
  static const Binding<Probe> fields = {
      Row("name", framework::String().Required().ForceNew(), &Probe::Name).CreateOnly(),
      {"size", framework::Int().Optional(), &Probe::Size},
      {"status", framework::String().Computed(), &Probe::Status},
      Row("secret", framework::String().Optional().Sensitive(), &Probe::Secret)
          .Read(ReadBack::kNever),
      Row("method", framework::String().Optional().Computed(), &Probe::Method)
          .Read(ReadBack::kWhenPresent),
      Row("tags", framework::ListOf(framework::Type::kString).Optional(), &Probe::Tags,
          ClearableSlice)
          .Read(ReadBack::kEmptyAsAbsent),
      {"notes", framework::String().Optional()},
  };
  return fields;
}

// Only the schema is filled in. That is enough for planning, and the tests call Build and Read on
// the binding themselves.
const framework::Resource& ProbeType() {
  static const framework::Resource resource = [] {
    framework::Resource r;
    r.schema = ProbeFields().Schema();
    return r;
  }();
  return resource;
}

// Holds a value for every row, so a read that wrongly erases or overwrites one is visible.
const json kPrior = {{"name", "a"},     {"size", 3},     {"status", "live"}, {"secret", "s3"},
                     {"method", "txt"}, {"tags", {"x"}}, {"notes", "hand"}};

TEST(WireBindingTest, BuildSendsCountedRowsOnlyAndUpdatesLeaveCreateOnlyRowsOut) {
  // built is the body straight from Build, and for_update is the same record after
  // LeaveOutOfUpdate. They differ in the create case, where name is dropped. In the update case
  // name is unchanged and so was never built, leaving nothing to remove. notes appears in neither
  // body.
  const struct {
    const char* what;
    json prior;
    json config;
    const char* built;
    const char* for_update;
  } cases[] = {
      {"create: every given row; the create-only one left out of an update",
       nullptr,
       {{"name", "a"}, {"size", 3}, {"secret", "s3"}, {"tags", {"x"}}, {"notes", "hand"}},
       R"({"name":"a","size":3,"secret":"s3","tags":["x"]})",
       R"({"size":3,"secret":"s3","tags":["x"]})"},
      {"update: changed rows only, the row's own helper clearing an emptied list",
       kPrior,
       {{"name", "a"}, {"size", 4}, {"secret", "s3"}, {"tags", json::array()}},
       R"({"size":4,"tags":[]})",
       R"({"size":4,"tags":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto planned = test_support::PlanThenApply(ProbeType(), "probe", c.prior, c.config);
    Probe probe = ProbeFields().Build(planned.data);
    EXPECT_EQ(management::wire::Encode(probe), std::string(c.built) + "\n");
    // Changes the record in place, so the full body has to be encoded before this call.
    ProbeFields().LeaveOutOfUpdate(probe);
    EXPECT_EQ(management::wire::Encode(probe), std::string(c.for_update) + "\n");
  }
}

TEST(WireBindingTest, ReadBackRecordsEachRowByItsRule) {
  // A recorded null means that the key must be unset after the read. In the second case size and
  // status are missing from the answer and become unset, while in the first a missing method keeps
  // "txt". The answer's secret "other" never replaces the recorded "s3".
  const struct {
    const char* what;
    Probe answer;
    json recorded;
  } cases[] = {
      {"an answer without the method keeps it, empty tags record as absent",
       {.Name = "b", .Size = 5, .Status = "pending", .Secret = "other", .Tags = json::array()},
       {{"name", "b"},
        {"size", 5},
        {"status", "pending"},
        {"secret", "s3"},
        {"method", "txt"},
        {"tags", nullptr},
        {"notes", "hand"}}},
      {"an answer with the method records it",
       {.Name = "b", .Method = "dns", .Tags = json::array({"y"})},
       {{"name", "b"},
        {"size", nullptr},
        {"status", nullptr},
        {"secret", "s3"},
        {"method", "dns"},
        {"tags", {"y"}},
        {"notes", "hand"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case because Read writes into it. Starting from kPrior makes a kept value
    // distinguishable from an erased one.
    framework::ResourceData d(ProbeType().schema, kPrior, kPrior, {}, "id1", false);
    ProbeFields().Read(d, c.answer);
    for (const auto& [key, value] : c.recorded.items()) {
      SCOPED_TRACE(key);
      auto [stored, set] = d.GetOkExists(key);
      // An unset key is compared as null, whatever value comes back with it, to match the nulls in
      // the table.
      EXPECT_EQ(set ? stored : json(), value);
    }
  }
}

TEST(WireBindingTest, ABlockElementHoldsTheRowsThatAreReadBack) {
  const Probe answer{.Name = "b", .Secret = "other", .Tags = json::array()};
  // An element starts with no earlier values to keep. The absent method therefore has no key at
  // all, whereas the absent size and status are present as null. secret is missing although the
  // answer holds one, and notes is missing because it has no member.
  EXPECT_EQ(ProbeFields().Element(answer),
            json({{"name", "b"}, {"size", nullptr}, {"status", nullptr}, {"tags", nullptr}}));
}

}  // namespace
}  // namespace ossel
