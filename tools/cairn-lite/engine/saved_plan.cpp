/*
 * Writes a plan to a JSON file with a checksum and reads it back. WriteSavedPlan gathers the
 * members into one `plan` object, hashes it and wraps it with the format, the kind and the
 * checksum. ReadSavedPlan goes the other way: a bounded read, then the wrapper, then the checksum,
 * and only then the members, stopping at the first thing wrong. ChangeJson and ChangeFrom mirror
 * each other, as do the body built in WriteSavedPlan and the checks in ReadSavedPlan and
 * NewerMembersFrom, so a member changed on one side has to change on the other.
 */
#include "engine/saved_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "state/state_store.h"
#include "text/digest.h"
#include "text/display_text.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

using common::Status;

// Compared exactly when a plan is read, so changing this text makes files already written
// unusable.
constexpr char kKind[] = "cairn-lite plan";
// 2: the variables, the sensitive paths, the moves and the outputs.
constexpr int kFormat = 2;

// The prefix is part of the text that is stored and compared, so both sides of a comparison have
// to come from here.
common::StatusOr<std::string> Sha256(const std::string& bytes) {
  auto digest = RawDigest(DigestKind::kSha256, bytes);
  if (!digest.ok()) return digest.status();
  return "sha256:" + HexOf(*digest);
}

// The action is stored as text that ParseAction must be able to read back, and the mode as the
// boolean `data`, from which ChangeFrom restores it.
Json ChangeJson(const Change& c) {
  return {{"address", c.address},
          {"type", c.type},
          {"name", c.name},
          {"action", ActionText(c.action)},
          {"prior", c.prior},
          {"planned", c.planned},
          {"unknown", c.unknown},
          {"requires_replace", c.requires_replace},
          {"configured", c.configured},
          {"depends_on", c.depends_on},
          {"config", c.config},
          {"config_unknown", c.config_unknown},
          {"data", c.IsData()}};
}

// The test for presence has to come first: reading a missing key of a const Json object with [] is
// undefined.
bool IsText(const Json& j, const char* key) { return j.contains(key) && j[key].is_string(); }
bool IsArray(const Json& j, const char* key) { return j.contains(key) && j[key].is_array(); }

common::StatusOr<Change> ChangeFrom(const Json& j) {
  // Types are checked before any get below, which would throw on a wrong one. `prior`, `planned`
  // and `config` are not required here and become null when absent.
  if (!j.is_object() || !IsText(j, "address") || !IsText(j, "type") || !IsText(j, "name") ||
      !IsText(j, "action") || !IsArray(j, "unknown") || !IsArray(j, "requires_replace") ||
      !j.contains("configured") || !j["configured"].is_boolean() || !IsArray(j, "depends_on") ||
      !IsArray(j, "config_unknown")) {
    return Status::Error("a change lacks one of its members");
  }
  Change c;
  c.address = j["address"].get<std::string>();
  c.type = j["type"].get<std::string>();
  c.name = j["name"].get<std::string>();
  const auto action = ParseAction(j["action"].get<std::string>());
  if (!action) return Status::Error("a change has an unknown action");
  c.action = *action;
  c.prior = j.value("prior", Json());
  c.planned = j.value("planned", Json());
  c.unknown = j["unknown"];
  c.requires_replace = j["requires_replace"];
  c.configured = j["configured"].get<bool>();
  for (const Json& d : j["depends_on"]) {
    if (!d.is_string()) return Status::Error("a change's depends_on holds a non-text");
    c.depends_on.push_back(d.get<std::string>());
  }
  c.config = j.value("config", Json());
  c.config_unknown = j["config_unknown"];
  // A change without `data` is taken as a managed resource.
  c.mode = j.value("data", false) == true ? ResourceMode::kData : ResourceMode::kManaged;
  return c;
}

Json VariablesJson(const std::map<std::string, SavedVariable>& variables) {
  Json out = Json::object();
  for (const auto& [name, v] : variables) {
    out[name] = {{"value", v.value}, {"sensitive", v.sensitive}};
  }
  return out;
}

// Keeps `known`, so an output whose value is not known until the apply survives the round trip;
// OutputsForState drops such outputs.
Json PlannedOutputsJson(const std::map<std::string, OutputValue>& outputs) {
  Json out = Json::object();
  for (const auto& [name, v] : outputs) {
    out[name] = {{"value", v.value}, {"known", v.known}, {"sensitive", v.sensitive}};
  }
  return out;
}

// The members format 2 added, into `plan`; false names what is wrong.
Status NewerMembersFrom(const Json& body, SavedPlan& plan) {
  if (!body.contains("variables") || !body["variables"].is_object() ||
      !body.contains("sensitive") || !body["sensitive"].is_object() || !IsArray(body, "moved") ||
      !body.contains("recorded_outputs") || !body["recorded_outputs"].is_object() ||
      !body.contains("planned_outputs") || !body["planned_outputs"].is_object()) {
    return Status::Error("a member is missing");
  }
  for (const auto& [name, v] : body["variables"].items()) {
    // A missing `sensitive` reads as null, which is no boolean, so one test covers both a missing
    // member and one of the wrong type.
    if (!v.is_object() || !v.contains("value") || !v.value("sensitive", Json()).is_boolean()) {
      return Status::Error("variable " + Quote(name) + " lacks its value");
    }
    plan.variables[name] = SavedVariable{v["value"], v["sensitive"].get<bool>()};
  }
  for (const auto& [address, paths] : body["sensitive"].items()) {
    if (!paths.is_array()) return Status::Error("the sensitive paths of a resource are no list");
    plan.sensitive[address] = std::vector<Json>(paths.begin(), paths.end());
  }
  for (const Json& m : body["moved"]) {
    if (!m.is_object() || !IsText(m, "from") || !IsText(m, "to")) {
      return Status::Error("a move lacks from or to");
    }
    plan.moves.push_back({m["from"].get<std::string>(), m["to"].get<std::string>()});
  }
  plan.recorded_outputs = body["recorded_outputs"];
  // Kept since, and read when there.
  if (IsText(body, "created_at")) plan.created_at = body["created_at"].get<std::string>();
  if (IsText(body, "made_by")) plan.made_by = body["made_by"].get<std::string>();
  // Absent drift is accepted and leaves the list empty, but drift that is there must be a list of
  // whole changes, read by the same ChangeFrom as the planned ones.
  if (body.contains("drift")) {
    if (!body["drift"].is_array()) return Status::Error("the drift is no list");
    for (const Json& c : body["drift"]) {
      auto change = ChangeFrom(c);
      if (!change.ok()) return Status::Error("drift: " + change.status().message());
      plan.drift.push_back(std::move(*change));
    }
  }
  for (const auto& [name, v] : body["planned_outputs"].items()) {
    if (!v.is_object() || !v.value("known", Json()).is_boolean() ||
        !v.value("sensitive", Json()).is_boolean()) {
      return Status::Error("output " + Quote(name) + " lacks a member");
    }
    // The value may be missing and is then null; `known` and `sensitive` were checked above.
    plan.planned_outputs[name] =
        OutputValue{v.value("value", Json()), v["known"].get<bool>(), v["sensitive"].get<bool>()};
  }
  return Status();
}

// The file's bytes, refused unread when they are more than a saved plan
// may hold; read with the same bound, so a device or a pipe cannot grow it.
common::StatusOr<std::string> ReadBounded(const std::string& path, bool& too_large) {
  // Too much content is not an error status: the result is ok, with text that is empty or cut
  // short, so the caller has to test `too_large` before using it.
  too_large = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, because building the message can itself change errno.
    const int err = errno;
    if (err == ENOENT) {
      return Status::Error(path + ": no such file", common::ErrorKind::kInvalidArgument);
    }
    return Status::Error(path + ": cannot read: " + std::strerror(err));
  }
  struct stat st {};
  // The size is trusted only for a regular file. Anything else, or a failed fstat, goes on to the
  // loop, which counts what it really reads.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > kMaxSavedPlanBytes) {
    ::close(fd);
    too_large = true;
    return std::string();
  }
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Status::Error(path + ": cannot read: " + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Tested after each append, so at most one buffer of 65536 bytes is held beyond the limit. The
    // break leads to the same close as the end of the file.
    if (out.size() > kMaxSavedPlanBytes) {
      too_large = true;
      break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

common::StatusOr<std::string> FileDigest(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text.ok()) return text.status();
  return Sha256(*text);
}

Status WriteSavedPlan(const std::string& path, const SavedPlan& plan) {
  Json changes = Json::array();
  for (const Change& c : plan.changes) changes.push_back(ChangeJson(c));
  Json sensitive = Json::object();
  for (const auto& [address, paths] : plan.sensitive) sensitive[address] = paths;
  Json moved = Json::array();
  for (const MovedEntry& m : plan.moves) moved.push_back({{"from", m.from}, {"to", m.to}});
  Json body{{"lineage", plan.lineage},
            {"serial", plan.serial},
            {"workspace", plan.workspace},
            {"config_digest", plan.config_digest},
            {"files", plan.file_digests},
            {"targets", plan.targets},
            {"changes", changes},
            {"variables", VariablesJson(plan.variables)},
            {"sensitive", sensitive},
            {"moved", moved},
            {"recorded_outputs", plan.recorded_outputs},
            {"planned_outputs", PlannedOutputsJson(plan.planned_outputs)}};
  Json drift = Json::array();
  for (const Change& c : plan.drift) drift.push_back(ChangeJson(c));
  body["drift"] = std::move(drift);
  body["created_at"] = plan.created_at;
  body["made_by"] = plan.made_by;
  // Covers the compact dump of `body`, not the text of the file, so every member has to be in
  // place before this line; one added later would make the reader refuse the plan.
  auto checksum = Sha256(body.dump());
  if (!checksum.ok()) return checksum.status();
  Json file{{"format_version", kFormat}, {"kind", kKind}, {"checksum", *checksum}, {"plan", body}};
  const std::string text = file.dump(1) + "\n";
  // Nothing could apply it.
  if (text.size() > kMaxSavedPlanBytes) {
    return Status::Error("the plan is larger than a saved plan may be (" +
                         std::to_string(kMaxSavedPlanBytes >> 20) + " MiB); not saved to " +
                         Quote(path));
  }
  return WriteFileAtomically(path, text);
}

common::StatusOr<SavedPlan> ReadSavedPlan(const std::string& path) {
  // Gives each fault in the content the same ending and the kind kInvalidArgument; failures to
  // read the file keep the status of ReadBounded.
  const auto damaged = [&](const std::string& why) {
    return Status::Error(
        Printable(path) + ": not a usable saved plan: " + why + "; make a new one with plan --out",
        common::ErrorKind::kInvalidArgument);
  };
  bool too_large = false;
  auto text = ReadBounded(path, too_large);
  if (!text.ok()) return text.status();
  // Has to come before the parsing, which would otherwise report the cut text as not being JSON.
  if (too_large) {
    return damaged("it is larger than a saved plan may be (" +
                   std::to_string(kMaxSavedPlanBytes >> 20) + " MiB)");
  }
  auto parsed = ParseJsonText(*text, path);
  if (!parsed.ok()) return damaged("it is not JSON");
  const Json& j = *parsed;
  if (!j.is_object() || j.value("kind", Json()) != kKind) {
    return damaged("it is not a plan written by plan --out");
  }
  // The format is settled before the checksum and the members, so an older plan gets this
  // explanation and not a complaint about a missing member. A missing format is null and falls to
  // the next test.
  if (j.value("format_version", Json()) == 1) {
    return damaged(
        "it was written by an older cairn-lite and lacks the variable values it was made with");
  }
  if (j.value("format_version", Json()) != kFormat) {
    return damaged("it is not a plan written by plan --out");
  }
  if (!IsText(j, "checksum") || !j.contains("plan") || !j["plan"].is_object()) {
    return damaged("its checksum does not match its content (the file was changed or cut)");
  }
  // The parsed `plan` is dumped again in the compact form that was hashed on writing, so different
  // indentation in the file does not matter but a changed value does.
  auto checksum = Sha256(j["plan"].dump());
  if (!checksum.ok()) return checksum.status();
  if (j["checksum"].get<std::string>() != *checksum) {
    return damaged("its checksum does not match its content (the file was changed or cut)");
  }
  const Json& body = j["plan"];
  // A matching checksum says nothing about which members there are, so their presence and types
  // are still checked before the get calls.
  if (!IsText(body, "lineage") || !body.contains("serial") || !body["serial"].is_number_integer() ||
      !IsText(body, "config_digest") || !IsArray(body, "targets") || !IsArray(body, "changes")) {
    return damaged("a member is missing");
  }
  SavedPlan plan;
  plan.lineage = body["lineage"].get<std::string>();
  plan.serial = body["serial"].get<long long>();
  plan.config_digest = body["config_digest"].get<std::string>();
  // `workspace` and `files` may be absent and then keep their defaults, but a wrong type refuses
  // the plan.
  if (body.contains("workspace")) {
    if (!body["workspace"].is_string()) return damaged("the workspace is no text");
    plan.workspace = body["workspace"].get<std::string>();
  }
  if (body.contains("files")) {
    if (!body["files"].is_object()) return damaged("the files read are no object");
    for (const auto& [file, digest] : body["files"].items()) {
      if (!digest.is_string()) return damaged("a file digest is no text");
      plan.file_digests[file] = digest.get<std::string>();
    }
  }
  for (const Json& t : body["targets"]) {
    if (!t.is_string()) return damaged("a target is not a text");
    plan.targets.push_back(t.get<std::string>());
  }
  for (const Json& c : body["changes"]) {
    auto change = ChangeFrom(c);
    // One unreadable change refuses the whole plan; skipping it would leave a plan that does less
    // than the one shown.
    if (!change.ok()) return damaged(change.status().message());
    plan.changes.push_back(std::move(*change));
  }
  // May leave `plan` partly filled when it fails, which does no harm because `plan` is then
  // dropped.
  Status newer = NewerMembersFrom(body, plan);
  if (!newer.ok()) return damaged(newer.message());
  return plan;
}

}  // namespace cairn_lite
