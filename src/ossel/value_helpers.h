// Value helpers: the set-or-changed rule by which a resource's planned
// values become request content. On create every given attribute counts, on
// update only changed ones; everything else stays absent.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "framework/resource_data.h"

namespace ossel {

using ValueMap = std::map<std::string, nlohmann::json>;

// What the helpers read through.
class Data {
 public:
  virtual ~Data() = default;
  // The value at the key and whether it counts as given.
  virtual std::pair<nlohmann::json, bool> GetOkExists(const std::string& key) const = 0;
  virtual bool HasChange(const std::string& key) const = 0;
  virtual bool IsNewResource() const = 0;
};

// The resource data of one callback, seen as Data.
class ResourceDataView : public Data {
 public:
  explicit ResourceDataView(const framework::ResourceData& data) : data_(data) {}
  std::pair<nlohmann::json, bool> GetOkExists(const std::string& key) const override {
    return data_.GetOkExists(key);
  }
  bool HasChange(const std::string& key) const override { return data_.HasChange(key); }
  bool IsNewResource() const override { return data_.IsNewResource(); }

 private:
  const framework::ResourceData& data_;
};

// One element of a nested block. A key counts as changed when present, and
// as given when present, not null and not zero; a bool the configuration
// wrote explicitly (`configured`: the element as written, see
// ResourceData::GetRawConfig) counts as given even when false, so that
// switching a setting off reaches the tenant.
class MapData : public Data {
 public:
  explicit MapData(nlohmann::json element, nlohmann::json configured = nullptr)
      : element_(std::move(element)), configured_(std::move(configured)) {}
  std::pair<nlohmann::json, bool> GetOkExists(const std::string& key) const override;
  bool HasChange(const std::string& key) const override;
  bool IsNewResource() const override { return false; }

 private:
  nlohmann::json element_;
  nlohmann::json configured_;
};

// Element `index` of block `key`, with what the configuration wrote there.
MapData BlockElement(const framework::ResourceData& d, const std::string& key,
                     const nlohmann::json& element, std::size_t index = 0);

// Whether a value inside a nested block counts as not given: null, "", 0,
// 0.0 and false. Lists, maps and sets that exist, empty ones included, are
// not zero. The framework's own "not set" rule is framework::values::
// CountsAsUnset; what a request leaves out is management::wire::
// OmitEmptyLeavesOut.
bool isZero(const nlohmann::json& value);

class iterator {
 public:
  iterator() = default;
  explicit iterator(std::vector<nlohmann::json> elements) : elements_(std::move(elements)) {}
  void All(const std::function<void(std::size_t, const nlohmann::json&)>& f) const;
  void First(const std::function<void(const nlohmann::json&)>& f) const;
  const std::vector<nlohmann::json>& Slice() const { return elements_; }

 private:
  std::vector<nlohmann::json> elements_;
};

std::optional<std::string> String(const Data& d, const std::string& key);
std::optional<long long> Int(const Data& d, const std::string& key);
std::optional<bool> Bool(const Data& d, const std::string& key);
std::vector<nlohmann::json> Slice(const Data& d, const std::string& key);
std::optional<ValueMap> Map(const Data& d, const std::string& key);
iterator List(const Data& d, const std::string& key);
iterator Set(const Data& d, const std::string& key);

// Whether an update plans a list, set or map attribute to become empty. The
// tenant replaces such a field whole, so the empty value must be sent to
// clear it; an absent field would leave it as it is.
bool Emptied(const Data& d, const std::string& key);
// Slice and Map for a field the tenant replaces whole: the value when it
// counts and is not empty, an empty one when the update empties it (see
// Emptied), else absent.
std::optional<std::vector<nlohmann::json>> ClearableSlice(const Data& d, const std::string& key);
std::optional<ValueMap> ClearableMap(const Data& d, const std::string& key);

struct JsonValue {
  std::optional<ValueMap> value;  // partly filled on a parse error
  common::Status status;
};
// Parses the text as a JSON object. Integers stay exact 64-bit integers (a
// double would round 9007199254740993), other numbers are doubles. "null"
// gives an absent map and no error.
JsonValue JSON(const Data& d, const std::string& key);

struct SetDiff {
  std::vector<nlohmann::json> add;
  std::vector<nlohmann::json> remove;
};
// The elements to add and to remove for a set attribute.
SetDiff Diff(const framework::ResourceData& d, const std::string& key);

}  // namespace ossel
