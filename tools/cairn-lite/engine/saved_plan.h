// Plans saved by `plan --out FILE` and carried out by `apply FILE`.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "engine/change.h"

namespace cairn_lite {

struct SavedPlan {
  // The state the plan was made against, as loaded: apply refuses a state
  // of another lineage or serial.
  std::string lineage;
  long long serial = 0;
  std::string config_digest;  // "sha256:HEX" of the configuration file's bytes
  std::vector<std::string> targets;
  std::vector<Change> changes;
};

// "sha256:HEX" of a file's bytes.
common::StatusOr<std::string> FileDigest(const std::string& path);

// Writes the plan with a checksum of its content, atomically and readable by
// its owner only: it holds configured secrets, as the state does.
common::Status WriteSavedPlan(const std::string& path, const SavedPlan& plan);

// A missing, unreadable or damaged file (not JSON, another format, a
// checksum that does not match) is an error naming it.
common::StatusOr<SavedPlan> ReadSavedPlan(const std::string& path);

}  // namespace cairn_lite
