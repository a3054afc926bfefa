/*
 * Turns a plan into a JSON file and back. WriteSavedPlan puts the plan in a body object and wraps
 * it with a format version, a kind and a checksum of the body. ReadSavedPlan checks the wrapper,
 * then the checksum, then the body's members as it fills a SavedPlan. ChangeJson and ChangeFrom
 * are the two halves for a single change and must agree on the member names.
 */
#include "engine/saved_plan.h"

#include <openssl/evp.h>

#include "state/state_store.h"
#include "text/display_text.h"
#include "text/json_text.h"

namespace cairn_lite {
namespace {

using common::Status;

constexpr char kKind[] = "cairn-lite plan";

// Two hex digits a byte, high half first: byte 0x3a gives '3' and then 'a'.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

Json ChangeJson(const Change& c) {
  return {{"address", c.address},
          {"type", c.type},
          {"name", c.name},
          {"action", c.action},
          {"prior", c.prior},
          {"planned", c.planned},
          {"unknown", c.unknown},
          {"requires_replace", c.requires_replace},
          {"configured", c.configured},
          {"depends_on", c.depends_on},
          {"config", c.config},
          {"config_unknown", c.config_unknown},
          {"data", c.data}};
}

// The contains test must come first: operator[] on a const Json requires the key to exist.
bool IsText(const Json& j, const char* key) { return j.contains(key) && j[key].is_string(); }
bool IsArray(const Json& j, const char* key) { return j.contains(key) && j[key].is_array(); }

common::StatusOr<Change> ChangeFrom(const Json& j) {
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
  c.action = j["action"].get<std::string>();
  // A missing prior, planned or config reads as null, unlike the members checked above, whose
  // absence is an error.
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
  // A change without data reads as false.
  c.data = j.value("data", false) == true;
  return c;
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
  Json body{{"lineage", plan.lineage},
            {"serial", plan.serial},
            {"config_digest", plan.config_digest},
            {"targets", plan.targets},
            {"changes", changes}};
  // The checksum covers the compact dump of the body, while the file is written with an indent of
  // 1. Json keeps its keys sorted, so the reader gets the same compact text when it dumps the
  // parsed body again.
  Json file{
      {"format_version", 1}, {"kind", kKind}, {"checksum", Sha256(body.dump())}, {"plan", body}};
  return WriteFileAtomically(path, file.dump(1) + "\n");
}

common::StatusOr<SavedPlan> ReadSavedPlan(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text.ok()) return text.status();
  const auto damaged = [&](const std::string& why) {
    return Status::Error(
        Printable(path) + ": not a usable saved plan: " + why + "; make a new one with plan --out",
        common::ErrorKind::kInvalidArgument);
  };
  auto parsed = ParseJsonText(*text, path);
  if (!parsed.ok()) return damaged("it is not JSON");
  const Json& j = *parsed;
  // The null default makes a missing kind or version compare unequal, so it is refused here
  // instead of throwing.
  if (!j.is_object() || j.value("kind", Json()) != kKind ||
      j.value("format_version", Json()) != 1) {
    return damaged("it is not a plan written by plan --out");
  }
  // Tested before any member of the plan is read. The sum is recomputed from the parsed body, so a
  // change of whitespace alone still matches, while a changed value does not.
  if (!IsText(j, "checksum") || !j.contains("plan") || !j["plan"].is_object() ||
      j["checksum"].get<std::string>() != Sha256(j["plan"].dump())) {
    return damaged("its checksum does not match its content (the file was changed or cut)");
  }
  const Json& body = j["plan"];
  // A matching checksum does not show that the body has the expected shape, so the types are still
  // checked before the get calls, which throw on a mismatch.
  if (!IsText(body, "lineage") || !body.contains("serial") || !body["serial"].is_number_integer() ||
      !IsText(body, "config_digest") || !IsArray(body, "targets") || !IsArray(body, "changes")) {
    return damaged("a member is missing");
  }
  SavedPlan plan;
  plan.lineage = body["lineage"].get<std::string>();
  plan.serial = body["serial"].get<long long>();
  plan.config_digest = body["config_digest"].get<std::string>();
  for (const Json& t : body["targets"]) {
    if (!t.is_string()) return damaged("a target is not a text");
    plan.targets.push_back(t.get<std::string>());
  }
  for (const Json& c : body["changes"]) {
    auto change = ChangeFrom(c);
    if (!change.ok()) return damaged(change.status().message());
    plan.changes.push_back(std::move(*change));
  }
  return plan;
}

}  // namespace cairn_lite
