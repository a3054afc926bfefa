// The state file: loading, and atomic replacement after every change.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/status.h"
#include "json_text.h"

namespace cairn_lite {

struct StateResource {
  std::string address;
  std::string type;
  std::string name;
  std::string id;
  Json attributes = Json::object();
  std::vector<std::string> depends_on;

  // The protocol's form, {"id","attributes"}.
  Json ProtocolState() const { return Json{{"id", id}, {"attributes", attributes}}; }
};

struct State {
  long long serial = 0;
  std::map<std::string, StateResource> resources;  // by address

  Json ToJson() const;
};

// A missing file is an empty state; an unreadable or malformed one is an error.
common::StatusOr<State> LoadState(const std::string& path);
common::StatusOr<State> ParseState(const std::string& text, const std::string& label);

// Writes `text` to `path` through a temporary file in the same directory,
// with fsync of the file and of the directory, so readers see the old or
// the new content, never a mix.
common::Status WriteFileAtomically(const std::string& path, const std::string& text);

// The state of one run, shared by its workers; every change is saved at once.
class StateStore {
 public:
  StateStore(std::string path, State state) : path_(std::move(path)), state_(std::move(state)) {}

  State Snapshot() const;
  // Records `protocol_state` ({"id","attributes"}) at the address, or removes
  // the resource when it is null, then saves.
  common::Status Record(const std::string& address, const std::string& type,
                        const std::string& name, const Json& protocol_state,
                        const std::vector<std::string>& depends_on);
  common::Status Save();

 private:
  common::Status SaveLocked();

  std::string path_;
  mutable std::mutex mu_;
  State state_;
};

}  // namespace cairn_lite
