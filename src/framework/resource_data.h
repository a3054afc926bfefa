// The per-instance accessor handed to every resource callback.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/schema.h"

namespace framework {

// Paths are JSON arrays of keys and indexes relative to the attribute
// object, e.g. ["jwt_configuration", 0, "alg"].
using Path = nlohmann::json;

class ResourceData {
 public:
  // `prior` and `planned` are attribute objects (null: none). `unknown`
  // lists the paths of `planned` that wait for the service.
  ResourceData(const Schema& schema, nlohmann::json prior, nlohmann::json planned,
               std::vector<Path> unknown, std::string id, bool is_new);

  // The current value (planned, overlaid by what this callback stored) and
  // whether it is set and known. A set "", 0 or false still counts.
  std::pair<nlohmann::json, bool> GetOkExists(const std::string& key) const;
  // The current value, or the kind's zero value when not set; true when set,
  // known and not zero. `key` may be a dotted path ("jwt.0.alg").
  std::pair<nlohmann::json, bool> GetOk(const std::string& key) const;
  // The current value, or the kind's zero value.
  nlohmann::json Get(const std::string& key) const;
  // Whether the planned value differs from the prior one (absent equals
  // zero; sets compare as sets).
  bool HasChange(const std::string& key) const;
  // The prior and the planned value, zero values standing in for absent.
  std::pair<nlohmann::json, nlohmann::json> GetChange(const std::string& key) const;
  bool IsNewResource() const { return is_new_; }

  // The configuration exactly as written (null where it says nothing), for
  // telling a value written explicitly from one the plan filled in: inside
  // blocks the plan cannot tell `false` from "left out". Known only while
  // applying a create or an update. Same dotted paths as Get; a block given
  // as one object answers for index 0.
  nlohmann::json GetRawConfig(const std::string& key) const;
  void SetRawConfig(nlohmann::json config) { raw_config_ = std::move(config); }

  // Stores a top-level attribute's new state as given. Null clears it.
  void Set(const std::string& key, nlohmann::json value);
  template <typename T>
  void Set(const std::string& key, const std::optional<T>& value) {
    Set(key, value ? nlohmann::json(*value) : nlohmann::json());
  }

  void SetId(std::string id) { id_ = std::move(id); }
  const std::string& Id() const { return id_; }

  // While on, the saved state takes every top-level attribute from the
  // prior state except those marked with SetPartial.
  void Partial(bool on);
  void SetPartial(const std::string& key);

  // The elements of a set value in listing order.
  std::vector<nlohmann::json> SetElements(const std::string& key) const;
  // The elements of set `from` (of attribute `key`) that are not in `minus`.
  std::vector<nlohmann::json> SetDifference(const std::string& key, const nlohmann::json& from,
                                            const nlohmann::json& minus) const;

  // The state to record: {"id", "attributes"} with every schema attribute,
  // or null when the id is empty.
  nlohmann::json State() const;
  // The state to record after a failed update: the prior value of every
  // attribute but those marked with SetPartial, since the tenant may not
  // hold the rest.
  nlohmann::json StateAfterFailedUpdate() const;

  const Schema& schema() const { return *schema_; }

 private:
  struct Resolved {
    const Attribute* attr = nullptr;  // null: an element of a scalar collection
    Path path;
  };
  Resolved Resolve(const std::string& key) const;
  nlohmann::json Current(const Path& path) const;
  bool IsUnknown(const Path& path) const;
  nlohmann::json TopLevelValue(const std::string& name) const;

  const Schema* schema_;
  nlohmann::json prior_;
  nlohmann::json planned_;
  std::vector<Path> unknown_;
  nlohmann::json stored_ = nlohmann::json::object();
  nlohmann::json raw_config_;
  std::string id_;
  bool is_new_;
  bool partial_ = false;
  std::set<std::string> saved_in_partial_;
};

}  // namespace framework
