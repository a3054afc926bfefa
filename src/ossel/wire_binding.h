// The wire binding of a resource type: one row per flat attribute names its
// schema entry and the record member it travels in. From that one row come
// the schema entry, the builder step (planned value to member, through the
// value helpers and their set-or-changed rule) and the read-back step (member
// to state). Blocks and bespoke mappings stay hand-written; their rows name
// only the schema entry.
//
//   const Binding<management::Rule> fields = {
//       {"script", framework::String().Required(), &management::Rule::Script},
//       {"order", framework::Int().Optional().Computed(), &management::Rule::Order},
//   };
#pragma once

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "ossel/value_helpers.h"

namespace ossel {

namespace binding_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class>
inline constexpr bool kNoDefaultHelper = false;

// The value helper that a member of this type takes unless the row names one.
template <class Field>
Field ByFieldType(const Data& d, const std::string& key) {
  if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
    return String(d, key);
  } else if constexpr (std::is_same_v<Field, std::optional<long long>>) {
    return Int(d, key);
  } else if constexpr (std::is_same_v<Field, std::optional<bool>>) {
    return Bool(d, key);
  } else {
    static_assert(kNoDefaultHelper<Field>, "name the value helper for this member");
  }
}

struct ByType {};

}  // namespace binding_detail

// The helper of a row that the type's own builder step sends (a list sent
// whole every time, say); the row still reads it back.
struct BuiltByHand {};

// How the answer's value of a bound member comes back into the state.
enum class ReadBack {
  kAlways,
  // An answer without the member keeps the recorded value.
  kWhenPresent,
  // An empty list or map is recorded as absent.
  kEmptyAsAbsent,
  // The planned value stays: the tenant withholds it or its copy is not compared.
  kNever,
};

template <class Record>
class Bound {
 public:
  // A flat attribute carried in `member`. `helper` picks what a plan sends
  // (String, Int or Bool by the member's type unless given, e.g.
  // ClearableSlice); it is called as helper(data, key). A helper that needs
  // what the configuration wrote (WrittenText) takes the resource data
  // instead, and so works on top-level rows only.
  template <class Field, class Helper = binding_detail::ByType>
  Bound(std::string key, framework::Attribute attribute, Field Record::*member,
        [[maybe_unused]] Helper helper = {})
      : key_(std::move(key)), attribute_(std::move(attribute)) {
    // A computed-only attribute is the tenant's to set: read, never sent.
    if constexpr (!std::is_same_v<Helper, BuiltByHand>) {
      if (!attribute_.computed_only()) {
        if constexpr (std::is_same_v<Helper, binding_detail::ByType>) {
          build_ = [member](const Data& d, const std::string& key, Record& record) {
            record.*member = binding_detail::ByFieldType<Field>(d, key);
          };
        } else if constexpr (std::is_invocable_v<Helper, const framework::ResourceData&,
                                                 const std::string&>) {
          build_written_ = [member, helper](const framework::ResourceData& d,
                                            const std::string& key,
                                            Record& record) { record.*member = helper(d, key); };
        } else {
          build_ = [member, helper](const Data& d, const std::string& key, Record& record) {
            record.*member = helper(d, key);
          };
        }
      }
    }
    value_ = [member](const Record& record) -> nlohmann::json {
      const Field& field = record.*member;
      if constexpr (binding_detail::IsOptional<Field>::value) {
        return field ? nlohmann::json(*field) : nlohmann::json();
      } else {
        return nlohmann::json(field);
      }
    };
    if constexpr (binding_detail::IsOptional<Field>::value) {
      present_ = [member](const Record& record) { return (record.*member).has_value(); };
    } else {
      present_ = [](const Record&) { return true; };
    }
    clear_ = [member](Record& record) { record.*member = Field{}; };
  }

  // An attribute whose mapping is hand-written (a block, a map with rules
  // of its own): only its schema entry comes from here.
  Bound(std::string key, framework::Attribute attribute)
      : key_(std::move(key)), attribute_(std::move(attribute)), read_(ReadBack::kNever) {}

  Bound& Read(ReadBack read) {
    read_ = read;
    return *this;
  }
  // Sent on create only: a change replaces the object, so an update never
  // carries it.
  Bound& CreateOnly() {
    create_only_ = true;
    return *this;
  }

  const std::string& key() const { return key_; }
  const framework::Attribute& attribute() const { return attribute_; }

  void BuildInto(const Data& d, Record& record) const {
    if (build_) build_(d, key_, record);
  }
  void BuildInto(const framework::ResourceData& d, Record& record) const {
    if (build_written_) {
      build_written_(d, key_, record);
    } else {
      BuildInto(ResourceDataView(d), record);
    }
  }

  void ReadInto(framework::ResourceData& d, const Record& record) const {
    if (auto value = Recorded(record)) d.Set(key_, std::move(*value));
  }

  // The member as the state records it, into one element of a block; a row
  // that leaves the value as it is adds nothing.
  void AddTo(nlohmann::json& element, const Record& record) const {
    if (auto value = Recorded(record)) element[key_] = std::move(*value);
  }

  void LeaveOutOfUpdate(Record& record) const {
    if (create_only_ && clear_) clear_(record);
  }

 private:
  // What the state records from the answer; nullopt leaves the value as it is.
  std::optional<nlohmann::json> Recorded(const Record& record) const {
    if (!value_) return std::nullopt;
    switch (read_) {
      case ReadBack::kAlways:
        return value_(record);
      case ReadBack::kWhenPresent:
        if (!present_(record)) return std::nullopt;
        return value_(record);
      case ReadBack::kEmptyAsAbsent: {
        nlohmann::json value = value_(record);
        if ((value.is_array() || value.is_object()) && value.empty()) value = nullptr;
        return value;
      }
      case ReadBack::kNever:
        return std::nullopt;
    }
    return std::nullopt;
  }

  std::string key_;
  framework::Attribute attribute_;
  std::function<void(const Data&, const std::string&, Record&)> build_;
  std::function<void(const framework::ResourceData&, const std::string&, Record&)> build_written_;
  std::function<nlohmann::json(const Record&)> value_;
  std::function<bool(const Record&)> present_;
  std::function<void(Record&)> clear_;
  ReadBack read_ = ReadBack::kAlways;
  bool create_only_ = false;
};

// The rows of one record: a type's flat attributes, or a block's.
template <class Record>
class Binding {
 public:
  Binding(std::initializer_list<Bound<Record>> rows) : rows_(rows) {}

  framework::Schema Schema() const {
    framework::Schema schema;
    for (const auto& row : rows_) schema.emplace(row.key(), row.attribute());
    return schema;
  }

  // A record holding what the plan sends of the bound members.
  Record Build(const Data& d) const {
    Record record;
    BuildInto(d, record);
    return record;
  }
  Record Build(const framework::ResourceData& d) const {
    Record record;
    for (const auto& row : rows_) row.BuildInto(d, record);
    return record;
  }
  void BuildInto(const Data& d, Record& record) const {
    for (const auto& row : rows_) row.BuildInto(d, record);
  }

  // Writes the bound members of the answer into the state, each by its row's rule.
  void Read(framework::ResourceData& d, const Record& record) const {
    for (const auto& row : rows_) row.ReadInto(d, record);
  }

  // The answer's bound members as one element of a block attribute.
  nlohmann::json Element(const Record& record) const {
    nlohmann::json element = nlohmann::json::object();
    for (const auto& row : rows_) row.AddTo(element, record);
    return element;
  }

  // Drops the create-only members from a built record before an update.
  void LeaveOutOfUpdate(Record& record) const {
    for (const auto& row : rows_) row.LeaveOutOfUpdate(record);
  }

 private:
  std::vector<Bound<Record>> rows_;
};

}  // namespace ossel
