/*
 * Reads planned values for requests through the Data interface, so the same helpers serve a whole
 * resource and one element of a nested block. The typed readers pass through Counted, which
 * decides whether a value is sent at all, and then check its kind. A value that does not count
 * comes back absent, or as an empty list from Slice. Emptied looks past Counted to recognise a
 * field being cleared, and the Clearable helpers combine both answers.
 */
#include "ossel/value_helpers.h"

#include <cstdio>
#include <cstdlib>

#include "common/json_syntax.h"

namespace ossel {
namespace {

// A helper called on an attribute of another kind: the schema and the
// resource code disagree, which no input can cause.
[[noreturn]] void WrongKind(const std::string& key, const char* expected, const nlohmann::json& v) {
  std::fprintf(stderr, "value helper: attribute \"%s\" holds %s, expected %s\n", key.c_str(),
               v.type_name(), expected);
  std::abort();
}

// The set-or-changed rule: the value when the resource is new or the key
// changed, and the value counts as given.
std::optional<nlohmann::json> Counted(const Data& d, const std::string& key) {
  if (!d.IsNewResource() && !d.HasChange(key)) return std::nullopt;
  auto [value, given] = d.GetOkExists(key);
  if (!given) return std::nullopt;
  // A structured binding is not moved implicitly on return, so without std::move a whole list or
  // object would be copied.
  return std::move(value);
}

// Returns a reference to the argument, so the caller must keep that value alive while using the
// result.
const nlohmann::json& Array(const std::string& key, const nlohmann::json& v) {
  if (!v.is_array()) WrongKind(key, "a list", v);
  return v;
}

}  // namespace

std::pair<nlohmann::json, bool> MapData::GetOkExists(const std::string& key) const {
  if (!element_.is_object()) return {nlohmann::json(), false};
  auto it = element_.find(key);
  if (it == element_.end()) return {nlohmann::json(), false};
  // A false the configuration wrote counts as given, while a false that is only in the element
  // falls through to isZero and does not. A written null is not a boolean and so does not count as
  // written.
  if (it->is_boolean() && configured_.is_object()) {
    auto written = configured_.find(key);
    if (written != configured_.end() && written->is_boolean()) return {*it, true};
  }
  return {*it, !it->is_null() && !isZero(*it)};
}

MapData BlockElement(const framework::ResourceData& d, const std::string& key,
                     const nlohmann::json& element, std::size_t index) {
  // The path names one element by position: index 0 of block "options" is read at "options.0".
  return MapData(element, d.GetRawConfig(key + "." + std::to_string(index)));
}

// An element has no earlier value to compare with and never reports itself as new, so presence
// alone lets a key through Counted. A key present with null is therefore changed but not given,
// which Emptied reads as cleared.
bool MapData::HasChange(const std::string& key) const {
  return element_.is_object() && element_.contains(key);
}

bool isZero(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  return false;
}

void iterator::All(const std::function<void(std::size_t, const nlohmann::json&)>& f) const {
  for (std::size_t i = 0; i < elements_.size(); ++i) f(i, elements_[i]);
}

void iterator::First(const std::function<void(const nlohmann::json&)>& f) const {
  if (!elements_.empty()) f(elements_.front());
}

std::optional<std::string> String(const Data& d, const std::string& key) {
  auto v = Counted(d, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) WrongKind(key, "a string", *v);
  return v->get<std::string>();
}

std::optional<long long> Int(const Data& d, const std::string& key) {
  auto v = Counted(d, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) WrongKind(key, "an integer", *v);
  // Any JSON number passes the check above, so a value held as 3.0 is converted to 3.
  return v->get<long long>();
}

std::optional<bool> Bool(const Data& d, const std::string& key) {
  auto v = Counted(d, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) WrongKind(key, "a bool", *v);
  return v->get<bool>();
}

// An absent list and an empty one both come back as an empty vector; callers that must tell them
// apart use ClearableSlice.
std::vector<nlohmann::json> Slice(const Data& d, const std::string& key) {
  auto v = Counted(d, key);
  if (!v) return {};
  const auto& list = Array(key, *v);
  return std::vector<nlohmann::json>(list.begin(), list.end());
}

std::optional<ValueMap> Map(const Data& d, const std::string& key) {
  auto v = Counted(d, key);
  if (!v) return std::nullopt;
  if (!v->is_object()) WrongKind(key, "a map", *v);
  ValueMap out;
  for (const auto& [k, e] : v->items()) out.emplace(k, e);
  return out;
}

bool Emptied(const Data& d, const std::string& key) {
  if (d.IsNewResource() || !d.HasChange(key)) return false;
  // The given flag is ignored on purpose: a removed or emptied attribute may not count as given,
  // and that is the very case looked for.
  const nlohmann::json value = d.GetOkExists(key).first;
  return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

std::optional<std::vector<nlohmann::json>> ClearableSlice(const Data& d, const std::string& key) {
  std::vector<nlohmann::json> list = Slice(d, key);
  // An update from ["a"] to [] returns an empty list to send, while an unchanged list returns
  // nullopt. On create an empty list is also nullopt, since Emptied is false for a new resource.
  if (list.empty() && !Emptied(d, key)) return std::nullopt;
  return list;
}

std::optional<ValueMap> ClearableMap(const Data& d, const std::string& key) {
  std::optional<ValueMap> map = Map(d, key);
  if ((!map || map->empty()) && !Emptied(d, key)) return std::nullopt;
  // Map may have returned nullopt for a cleared attribute, so an empty map stands in to make the
  // clearing reach the request.
  return map ? map : ValueMap{};
}

iterator List(const Data& d, const std::string& key) { return iterator(Slice(d, key)); }

// The framework keeps set values in their listing order.
iterator Set(const Data& d, const std::string& key) { return iterator(Slice(d, key)); }

JsonValue JSON(const Data& d, const std::string& key) {
  JsonValue result;
  auto v = Counted(d, key);
  if (!v) return result;
  if (!v->is_string()) WrongKind(key, "a string", *v);
  nlohmann::json parsed;
  // This parse throws, unlike those for metadata comparison, because the message is needed to name
  // the kind of syntax error.
  try {
    parsed = nlohmann::json::parse(v->get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    // The value is present but empty on an error, so callers must check status before value.
    result.value = ValueMap{};
    result.status = common::Status::Error(
        "\"" + key + "\" is not valid JSON: " + common::JsonSyntaxKind(e.what()),
        common::ErrorKind::kInvalidArgument);
    return result;
  }
  if (parsed.is_null()) return result;
  result.value = ValueMap{};
  if (!parsed.is_object()) {
    result.status = common::Status::Error(
        std::string("cannot parse a JSON ") + parsed.type_name() + " as an object",
        common::ErrorKind::kInvalidArgument);
    return result;
  }
  for (const auto& [k, e] : parsed.items()) result.value->emplace(k, e);
  return result;
}

SetDiff Diff(const framework::ResourceData& d, const std::string& key) {
  SetDiff result;
  if (d.IsNewResource()) result.add = Set(ResourceDataView(d), key).Slice();
  // On an update from [a, b] to [b, c], add is [c] and remove is [a]; an unchanged key leaves both
  // empty. For a new resource whose key also reports a change, the difference replaces the full
  // list taken above.
  if (d.HasChange(key)) {
    auto [before, after] = d.GetChange(key);
    result.add = d.SetDifference(key, after, before);
    result.remove = d.SetDifference(key, before, after);
  }
  return result;
}

}  // namespace ossel
