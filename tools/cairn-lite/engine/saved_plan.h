// Plans saved by `plan --out FILE` and carried out by `apply FILE`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "config/resolve.h"
#include "engine/change.h"

namespace cairn_lite {

// A saved plan larger than this is refused before it is read.
inline constexpr std::uintmax_t kMaxSavedPlanBytes = 64u << 20;

struct SavedVariable {
  Json value;
  bool sensitive = false;
};

struct SavedPlan {
  // The state the plan was made against, as loaded: apply refuses a state
  // of another lineage or serial.
  std::string lineage;
  long long serial = 0;
  // The workspace it was planned in: apply refuses it in another one. A
  // plan written before this was kept was made in the default one.
  std::string workspace = "default";
  std::string config_digest;  // "sha256:HEX" of the configuration file's bytes
  // The files its expressions read (path as resolved -> "sha256:HEX"):
  // a script edited since the plan makes it another configuration.
  std::map<std::string, std::string> file_digests;
  std::vector<std::string> targets;
  std::vector<Change> changes;
  // The values the plan was made with, secrets included: apply uses them,
  // so that what is sent is what was reviewed.
  std::map<std::string, SavedVariable> variables;
  // Resource address -> configuration paths derived from a secret, so that
  // `show FILE` hides them without the configuration at hand.
  std::map<std::string, std::vector<Json>> sensitive;
  std::vector<MovedEntry> moves;
  Json recorded_outputs = Json::object();  // the state's `outputs` the plan compared against
  std::map<std::string, OutputValue> planned_outputs;
  // For review: when (UTC, "YYYY-MM-DDTHH:MM:SSZ") and by what the plan was
  // made, and what the refresh found changed in the tenant (each as a
  // change from the recorded `prior` to the tenant's `planned`, null when
  // the object is gone). Empty in files written before they were kept.
  std::string created_at;
  std::string made_by;
  std::vector<Change> drift;
};

// "sha256:HEX" of a file's bytes.
common::StatusOr<std::string> FileDigest(const std::string& path);

// Writes the plan with a checksum of its content, atomically and readable by
// its owner only: it holds configured secrets, as the state does.
common::Status WriteSavedPlan(const std::string& path, const SavedPlan& plan);

// A missing, unreadable, oversized or damaged file (not JSON, another
// format, a checksum that does not match) is an error naming it; so is a
// plan of an older format, which lacks what apply needs.
common::StatusOr<SavedPlan> ReadSavedPlan(const std::string& path);

}  // namespace cairn_lite
