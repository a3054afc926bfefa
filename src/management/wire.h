// Wire conventions of API records. A record is declared once, as a field
// table (an X-macro); the table drives its members, getters, JSON writing
// and reading, and its indented text form:
//
//   #define OSSEL_RULE_FIELDS(X) X(std::optional<std::string>, Name, "name", kOmitEmpty)
//   struct Rule { OSSEL_RECORD_BODY(Rule, OSSEL_RULE_FIELDS) };
//
// kOmitEmpty leaves a field out while it is absent (or an empty list/map);
// kOmitAbsent leaves it out only while absent, so a present empty list or map
// goes out as [] / {} (how a builder says "clear it"); kAlways writes it every
// time, as null while absent. Date-times (wire::DateTime) travel as RFC 3339
// text. Types with a comma
// go through the aliases below (wire::Map<T>, wire::AnyMap, ...). A page
// record starts its table with OSSEL_LIST_FIELDS and takes
// OSSEL_PAGE_RECORD_BODY; the macros are at the end of this file.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/status.h"
#include "management/date_time.h"

namespace management::wire {

enum Mode { kOmitEmpty, kOmitAbsent, kAlways };

// A free-form value: numbers in it are read as doubles.
using Any = nlohmann::json;
template <class T>
using List = std::vector<T>;
template <class T>
using Map = std::map<std::string, T>;
using StringMap = Map<std::string>;
using AnyMap = Map<Any>;

// A free-form value read exactly as sent: integers stay 64-bit integers
// instead of turning into doubles, for documents whose numbers are the
// user's data (metadata) and must not be rounded.
struct ExactAny {
  nlohmann::json value;
  bool operator==(const ExactAny&) const = default;
};
using ExactAnyMap = Map<ExactAny>;

// What writing builds: the ordered JSON type keeps members in the order of
// the record's field table, as the service's own encoder writes them (the
// plain type would sort them by key). Maps still come out sorted, since they
// are std::map.
using Out = nlohmann::ordered_json;

template <class T>
concept Record = requires {
  T::kRecordName;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// ---- getters: the value, or its kind's zero value when absent ----

template <class T>
requires(!Record<T>) T Get(const std::optional<T>& field) { return field.value_or(T{}); }
template <Record T>
const T* Get(const std::optional<T>& field) {
  return field ? &*field : nullptr;
}
template <class T>
requires(!IsOptional<T>::value) const T& Get(const T& field) { return field; }

// ---- writing ----

Out AnyToOut(const Any& value);
// Escapes "<", ">", "&" and the two line separators the way the service's
// own encoder does.
std::string EscapeForWire(const std::string& json);

// What kOmitEmpty leaves out of a request body: an absent field, an empty
// list or map, a null free-form value. Not the same rule as the framework's
// framework::values::CountsAsUnset (whether an attribute is set) nor as
// ossel::isZero (whether a value inside a nested block is given).
template <class T>
bool OmitEmptyLeavesOut(const T& field) {
  if constexpr (IsOptional<T>::value) {
    if (!field) return true;
    if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value) {
      return field->empty();
    }
    return false;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return field.empty();
  } else if constexpr (std::is_same_v<T, Any>) {
    return field.is_null();
  } else if constexpr (std::is_same_v<T, ExactAny>) {
    return field.value.is_null();
  } else if constexpr (Record<T>) {
    return false;
  } else {
    return field == T{};
  }
}

// Only an unset optional (or a null free-form value) is absent.
template <class T>
bool IsAbsent(const T& field) {
  if constexpr (IsOptional<T>::value) {
    return !field.has_value();
  } else if constexpr (std::is_same_v<T, Any>) {
    return field.is_null();
  } else if constexpr (std::is_same_v<T, ExactAny>) {
    return field.value.is_null();
  } else {
    return false;
  }
}

template <class T>
Out ToOut(const T& value) {
  if constexpr (Record<T>) {
    Out object = Out::object();
    T::VisitFields(value, [&](const char* key, const char*, const auto& field, Mode mode) {
      if (mode == kOmitEmpty && OmitEmptyLeavesOut(field)) return;
      if (mode == kOmitAbsent && IsAbsent(field)) return;
      object[key] = ToOut(field);
    });
    return object;
  } else if constexpr (IsOptional<T>::value) {
    return value ? ToOut(*value) : Out(nullptr);
  } else if constexpr (IsVector<T>::value) {
    Out array = Out::array();
    for (const auto& element : value) array.push_back(ToOut(element));
    return array;
  } else if constexpr (IsMap<T>::value) {
    Out object = Out::object();
    for (const auto& [key, element] : value) object[key] = ToOut(element);
    return object;
  } else if constexpr (std::is_same_v<T, Any>) {
    return AnyToOut(value);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return Out(FormatRfc3339(value));
  } else if constexpr (std::is_same_v<T, ExactAny>) {
    return AnyToOut(value.value);
  } else {
    return Out(value);
  }
}

std::string Dump(const Out& value, int indent);

// JSON has no form for infinity and NaN: the error naming the first such
// number in `value`, or OK.
common::Status CheckEncodable(const Out& value);

// Compact JSON with one trailing newline: a request body.
template <class T>
std::string Encode(const T& value) {
  return Dump(ToOut(value), -1) + "\n";
}

// Encode for sending: fails, instead of writing null, on a number that JSON
// cannot carry.
template <class T>
common::StatusOr<std::string> EncodeBody(const T& value) {
  Out out = ToOut(value);
  if (auto status = CheckEncodable(out); !status.ok()) return status;
  return Dump(out, -1) + "\n";
}

// JSON indented by two spaces; "{}" for a record with nothing set.
template <class T>
std::string Indented(const T& value) {
  return Dump(ToOut(value), 2);
}

// ---- reading ----

common::Status TypeError(const nlohmann::json& value, const std::string& where, const char* wanted);
// "Record.Field", put together only when a read fails: pages read thousands
// of fields.
struct FieldName {
  const char* record;
  const char* field;
};
inline common::Status TypeError(const nlohmann::json& value, const FieldName& where,
                                const char* wanted) {
  return TypeError(value, std::string(where.record) + "." + where.field, wanted);
}
Any AnyFromJson(const nlohmann::json& value);

// `where` (a text or a FieldName) names the target in a type error.
template <class T, class Where = std::string>
common::Status FromJson(const nlohmann::json& value, T& target, const Where& where) {
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      target.reset();
      return {};
    }
    if (!target) target.emplace();
    return FromJson(value, *target, where);
  } else if constexpr (std::is_same_v<T, Any>) {
    target = AnyFromJson(value);
    return {};
  } else if constexpr (std::is_same_v<T, ExactAny>) {
    target.value = value;
    return {};
  } else {
    // A null leaves a plain value as it was.
    if (value.is_null()) {
      if constexpr (IsVector<T>::value || IsMap<T>::value) target.clear();
      return {};
    }
    if constexpr (Record<T>) {
      if (!value.is_object()) return TypeError(value, where, T::kRecordName);
      common::Status status;
      T::VisitFields(target, [&](const char* key, const char* name, auto& field, Mode) {
        if (!status.ok()) return;
        auto member = value.find(key);
        if (member == value.end()) return;
        status = FromJson(*member, field, FieldName{T::kRecordName, name});
      });
      return status;
    } else if constexpr (IsVector<T>::value) {
      if (!value.is_array()) return TypeError(value, where, "array");
      T fresh;
      fresh.reserve(value.size());
      for (const auto& element : value) {
        typename T::value_type item{};
        if (auto status = FromJson(element, item, where); !status.ok()) return status;
        fresh.push_back(std::move(item));
      }
      target = std::move(fresh);
      return {};
    } else if constexpr (IsMap<T>::value) {
      if (!value.is_object()) return TypeError(value, where, "object");
      for (const auto& [key, element] : value.items()) {
        typename T::mapped_type item{};
        if (auto status = FromJson(element, item, where); !status.ok()) return status;
        target[key] = std::move(item);
      }
      return {};
    } else if constexpr (std::is_same_v<T, DateTime>) {
      if (!value.is_string()) return TypeError(value, where, "date-time");
      auto parsed = ParseRfc3339(value.get_ref<const std::string&>());
      if (!parsed.ok()) return parsed.status();
      target = *parsed;
      return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!value.is_string()) return TypeError(value, where, "string");
      target = value.get<std::string>();
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!value.is_boolean()) return TypeError(value, where, "bool");
      target = value.get<bool>();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      if (!value.is_number_integer()) return TypeError(value, where, "integer");
      if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          return TypeError(value, where, "integer");
        }
        target = static_cast<T>(number);
        return {};
      }
      auto number = value.get<std::int64_t>();
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return TypeError(value, where, "integer");
      }
      target = static_cast<T>(number);
      return {};
    } else {
      static_assert(std::is_floating_point_v<T>, "unsupported field type");
      if (!value.is_number()) return TypeError(value, where, "number");
      target = value.get<T>();
      return {};
    }
  }
}

// Parses one JSON value (text after it is ignored) and reads it into the
// target. Parse failures carry the parser's text.
common::StatusOr<nlohmann::json> ParseJson(std::string_view text);

template <class T>
common::Status Decode(std::string_view text, T& target) {
  auto parsed = ParseJson(text);
  if (!parsed.ok()) return parsed.status();
  return FromJson(*parsed, target, "");
}

}  // namespace management::wire

// clang-format off
// The record macros are laid out by hand, one item a line: the formatter
// would run the members together.

// One table row, three times over: the member, its getter, its visit.
#define OSSEL_WIRE_MEMBER(Type, Name, key, mode) Type Name{};
#define OSSEL_WIRE_GETTER(Type, Name, key, mode) \
  decltype(auto) Get##Name() const { return ::management::wire::Get(Name); }
#define OSSEL_WIRE_VISIT(Type, Name, key, mode) \
  visit(key, #Name, self.Name, ::management::wire::mode);

// A record: its members and getters, the visit over its fields in table
// order (which writing, reading and the text form all use), and its text form.
// "struct RecordName" still names the record when a field shares its name
// (Ticket.Ticket).
#define OSSEL_RECORD_BODY(RecordName, FIELDS)                \
  FIELDS(OSSEL_WIRE_MEMBER)                                  \
  FIELDS(OSSEL_WIRE_GETTER)                                  \
  static constexpr const char* kRecordName = #RecordName;    \
  template <class Self, class Visitor>                       \
  static void VisitFields(Self& self, Visitor&& visit) {     \
    FIELDS(OSSEL_WIRE_VISIT)                                 \
  }                                                          \
  std::string String() const {                               \
    return ::management::wire::Indented(*this);              \
  }                                                          \
  bool operator==(const struct RecordName&) const = default;

// The paging header every page record carries at its top level.
#define OSSEL_LIST_FIELDS(X)        \
  X(int, Start, "start", kAlways)   \
  X(int, Limit, "limit", kAlways)   \
  X(int, Length, "length", kAlways) \
  X(int, Total, "total", kAlways)

// A page record: the paging header, then the fields of FIELDS.
#define OSSEL_PAGE_RECORD_BODY(RecordName, FIELDS)           \
  OSSEL_RECORD_BODY(RecordName, FIELDS)                      \
  bool HasNext() const { return Start + Limit < Total; }
// clang-format on
