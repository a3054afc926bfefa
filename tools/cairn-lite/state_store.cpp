/*
 * Keeps a run's resources in memory and writes them to a JSON file after each recorded change.
 * LoadState and ParseState turn the file into a State; Record and Save work on the store's copy
 * under one mutex and end in SaveLocked, which hands the whole text to WriteFileAtomically.
 * State::ToJson and ParseState must agree on member names and types, or a written file would not
 * load again.
 */
#include "state_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cairn_lite {

using common::Status;

Json State::ToJson() const {
  Json list = Json::array();
  // The map iterates in address order, so entries are written in the same order whatever the order
  // of the changes.
  for (const auto& [address, r] : resources) {
    list.push_back({{"address", r.address},
                    {"type", r.type},
                    {"name", r.name},
                    {"id", r.id},
                    {"attributes", r.attributes},
                    {"depends_on", r.depends_on}});
  }
  return Json{{"format_version", 1}, {"serial", serial}, {"resources", list}};
}

common::StatusOr<State> ParseState(const std::string& text, const std::string& label) {
  auto parsed = ParseJsonText(text, label);
  if (!parsed.ok()) return parsed.status();
  const Json& j = *parsed;
  auto bad = [&](const std::string& why) {
    return Status::Error(label + ": not a valid state file: " + why,
                         common::ErrorKind::kInvalidArgument);
  };
  if (!j.is_object()) return bad("not an object");
  if (!j.contains("format_version") || j["format_version"] != 1) {
    return bad("format_version must be 1");
  }
  State state;
  if (j.contains("serial")) {
    if (!j["serial"].is_number_integer()) return bad("serial must be an integer");
    state.serial = j["serial"].get<long long>();
  }
  if (!j.contains("resources") || !j["resources"].is_array()) return bad("no resources array");
  for (const auto& r : j["resources"]) {
    if (!r.is_object() || !r.contains("address") || !r["address"].is_string() ||
        !r.contains("type") || !r["type"].is_string() || !r.contains("name") ||
        !r["name"].is_string() || !r.contains("id") || !r["id"].is_string()) {
      return bad("a resource lacks address, type, name or id");
    }
    StateResource res;
    res.address = r["address"].get<std::string>();
    res.type = r["type"].get<std::string>();
    res.name = r["name"].get<std::string>();
    res.id = r["id"].get<std::string>();
    // The address must repeat the other two members: type "disk" and name "a" require "disk.a".
    if (res.address != res.type + "." + res.name) return bad("address " + res.address);
    // From here on the members are optional: one that is absent or of the wrong type keeps its
    // empty default, and dependencies that are not strings are dropped without an error.
    if (r.contains("attributes") && r["attributes"].is_object()) res.attributes = r["attributes"];
    if (r.contains("depends_on") && r["depends_on"].is_array()) {
      for (const auto& d : r["depends_on"]) {
        if (d.is_string()) res.depends_on.push_back(d.get<std::string>());
      }
    }
    // Checked before the insertion because emplace would silently keep the first entry and lose
    // the second.
    if (state.resources.count(res.address)) return bad("duplicate address " + res.address);
    state.resources.emplace(res.address, std::move(res));
  }
  return state;
}

common::StatusOr<State> LoadState(const std::string& path) {
  if (FileIsMissing(path)) return State{};
  auto text = ReadWholeFile(path);
  if (!text.ok()) return Status::Error("cannot load the state: " + text.status().message());
  return ParseState(*text, path);
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  auto slash = path.rfind('/');
  // "a/b.json" gives "a", "/b.json" gives "/", and "b.json" gives ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  // The temporary file stays in the target's directory because rename cannot cross file systems;
  // the pid keeps two processes from sharing one.
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error("cannot write " + tmp + ": " + std::strerror(errno));
  size_t off = 0;
  // A write may take only part of the data, so `off` advances by what was accepted and the rest is
  // tried again.
  while (off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Saved first, since close and unlink may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Status::Error("cannot write " + tmp + ": " + std::strerror(err));
    }
    off += static_cast<size_t>(w);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot write " + tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot replace " + path + ": " + std::strerror(err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status();
}

State StateStore::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

Status StateStore::Record(const std::string& address, const std::string& type,
                          const std::string& name, const Json& protocol_state,
                          const std::vector<std::string>& depends_on) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any value that is not an object removes the entry, as null does; an address that is not
  // recorded is no error.
  if (protocol_state.is_null() || !protocol_state.is_object()) {
    state_.resources.erase(address);
  } else {
    StateResource r;
    r.address = address;
    r.type = type;
    r.name = name;
    if (protocol_state.contains("id") && protocol_state["id"].is_string()) {
      r.id = protocol_state["id"].get<std::string>();
    }
    if (protocol_state.contains("attributes") && protocol_state["attributes"].is_object()) {
      r.attributes = protocol_state["attributes"];
    }
    r.depends_on = depends_on;
    state_.resources[address] = std::move(r);
  }
  // A failed write does not undo the change in memory, so the next successful save includes it.
  return SaveLocked();
}

Status StateStore::Save() {
  std::lock_guard<std::mutex> lock(mu_);
  return SaveLocked();
}

// The caller must hold `mu_`. The serial advances in memory only after a successful write: from 7,
// the file gets 8, and if that fails the next attempt uses 8 again.
Status StateStore::SaveLocked() {
  State next = state_;
  next.serial = state_.serial + 1;
  Status s = WriteFileAtomically(path_, next.ToJson().dump(2) + "\n");
  if (s.ok()) state_.serial = next.serial;
  return s;
}

}  // namespace cairn_lite
