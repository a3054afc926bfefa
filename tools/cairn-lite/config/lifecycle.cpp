#include "config/lifecycle.h"

#include <cctype>
#include <vector>

#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

namespace {

using common::Status;

// An index is written one way only ("0", "12"; not "00" or "012"), so that a
// path's text is always what was written; other digits are a map key.
bool IsIndex(const std::string& s) {
  if (s.empty() || s.size() > 9 || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Every path a user could name, for the suggestion.
void ValidPaths(const BlockSchema& schema, const std::string& prefix,
                std::vector<std::string>& out) {
  for (const auto& [name, attr] : schema.attributes) {
    out.push_back(prefix + name);
    // Index 0 stands for any element: a block "rule" holding "port" gives "rule" and
    // "rule.0.port".
    if (attr.block) ValidPaths(*attr.block, prefix + name + ".0.", out);
  }
}

// A path is a prefix of itself, and an empty one is a prefix of everything. ["rule", 0] covers
// ["rule", 0, "port"] but not ["rule", 1].
bool IsPrefix(const Json& shorter, const Json& longer) {
  if (shorter.size() > longer.size()) return false;
  for (size_t i = 0; i < shorter.size(); ++i) {
    if (shorter[i] != longer[i]) return false;
  }
  return true;
}

// The result points into root and lives only as long. A stored null gives a pointer to that null,
// while a missing value gives nullptr; SetAt writes the first and removes for the second.
const Json* At(const Json& root, const Json& path, size_t length) {
  const Json* at = &root;
  for (size_t i = 0; i < length; ++i) {
    const Json& key = path[i];
    if (key.is_string() && at->is_object() && at->contains(key.get<std::string>())) {
      at = &(*at)[key.get<std::string>()];
    } else if (key.is_number_integer() && at->is_array() && key.get<size_t>() < at->size()) {
      at = &(*at)[key.get<size_t>()];
    } else if (key.is_number_integer() && at->is_object() && at->contains(key.dump())) {
      at = &(*at)[key.dump()];
    } else {
      return nullptr;
    }
  }
  return at;
}

// How much of `path` is copied: up to a set (whole) or all of it; nothing
// for an attribute only the tenant computes. Map keys written as digits are
// keys.
Json Effective(const Json& path, const BlockSchema& schema) {
  Json out = Json::array();
  const BlockSchema* block = &schema;
  for (size_t i = 0; i < path.size(); ++i) {
    const Json& key = path[i];
    if (!block || !key.is_string()) {
      out.push_back(key);
      continue;
    }
    auto it = block->attributes.find(key.get<std::string>());
    out.push_back(key);
    if (it == block->attributes.end()) return out;
    const AttributeSchema& attr = it->second;
    // Only the tenant sets it: a configuration may not give it, ignored or not.
    if (!attr.required && !attr.optional) return Json::array();
    // Any index or name after the set is dropped: ["rules", 2, "port"] becomes ["rules"].
    if (attr.type == "set") return out;
    if (attr.type == "map") {
      if (i + 1 < path.size()) {
        const Json& entry = path[i + 1];
        // Turned back into a string so that SetAt treats it as an object key: ["labels", 80]
        // becomes ["labels", "80"].
        out.push_back(entry.is_string() ? entry.get<std::string>() : entry.dump());
      }
      return out;
    }
    if (!attr.block) {
      for (size_t j = i + 1; j < path.size(); ++j) out.push_back(path[j]);
      return out;
    }
    // Takes the index in the same pass, so the next pass starts on a name to look up in the nested
    // block.
    if (i + 1 < path.size()) out.push_back(path[++i]);  // the element's index
    block = attr.block.get();
  }
  return out;
}

// Sets `config` at `path` to `value` (null: removes it). Maps and the
// top are made when missing; a block element is never made up.
void SetAt(Json& config, const Json& path, const Json* value) {
  Json* at = &config;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const Json& key = path[i];
    if (key.is_string()) {
      if (at->is_null()) *at = Json::object();
      if (!at->is_object()) return;
      if (!at->contains(key.get<std::string>())) {
        // With nothing to write, no parents are created. An index as the next key would need a
        // list element that does not exist, so that case is given up too.
        if (!value || !path[i + 1].is_string()) return;
        (*at)[key.get<std::string>()] = Json::object();
      }
      at = &(*at)[key.get<std::string>()];
    } else {
      // An element the configuration no longer has is not brought back.
      if (!at->is_array() || key.get<size_t>() >= at->size()) return;
      at = &(*at)[key.get<size_t>()];
    }
  }
  // Needs a non-empty path, which ApplyIgnoreChanges ensures. Without a value an object member is
  // erased, but an array element becomes null so that later elements keep their indexes.
  const Json& last = path.back();
  if (last.is_string()) {
    if (at->is_null() && value) *at = Json::object();
    if (!at->is_object()) return;
    if (value) {
      (*at)[last.get<std::string>()] = *value;
    } else {
      at->erase(last.get<std::string>());
    }
  } else if (at->is_array() && last.get<size_t>() < at->size()) {
    (*at)[last.get<size_t>()] = value ? *value : Json();
  }
}

}  // namespace

Json ParseAttributePath(const std::string& text) {
  Json path = Json::array();
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!path.empty() && IsIndex(part)) {
      path.push_back(std::stoll(part));
    } else {
      path.push_back(part);
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return path;
}

std::string AttributePathText(const Json& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    out +=
        (i == 0 ? "" : ".") + (path[i].is_string() ? path[i].get<std::string>() : path[i].dump());
  }
  return out;
}

Status CheckAttributePath(const Json& path, const BlockSchema& schema, const std::string& type) {
  const std::string text = AttributePathText(path);
  std::vector<std::string> valid;
  ValidPaths(schema, "", valid);
  auto bad = [&] {
    return Status::Error(
        Quote(text) + " names no attribute of " + Printable(type) + DidYouMean(text, valid),
        common::ErrorKind::kInvalidArgument);
  };
  // Parts are separated by single dots; none is empty.
  const char* malformed = nullptr;
  if (text.empty()) {
    malformed = "it is empty";
  } else if (text.front() == '.') {
    malformed = "it starts with a dot";
  } else if (text.back() == '.') {
    malformed = "it ends with a dot";
  } else if (text.find("..") != std::string::npos) {
    malformed = "it has two dots in a row";
  }
  if (malformed != nullptr) {
    return Status::Error(Quote(text) + " is not an attribute path: " + malformed +
                             (text.empty() ? "" : DidYouMean(text, valid)),
                         common::ErrorKind::kInvalidArgument);
  }
  const BlockSchema* block = &schema;
  size_t i = 0;
  while (i < path.size()) {
    if (!path[i].is_string()) return bad();
    auto it = block->attributes.find(path[i].get<std::string>());
    if (it == block->attributes.end()) return bad();
    const AttributeSchema& attr = it->second;
    ++i;
    if (i == path.size()) return Status();
    if (attr.type == "map") return i + 1 == path.size() ? Status() : bad();
    if (attr.type != "list" && attr.type != "set") return bad();  // a scalar has no parts
    if (!path[i].is_number_integer()) return bad();
    ++i;
    if (!attr.block) return i == path.size() ? Status() : bad();
    if (i == path.size()) return Status();
    block = attr.block.get();
  }
  return path.empty() ? bad() : Status();
}

void ApplyIgnoreChanges(const Lifecycle& lifecycle, const BlockSchema& schema,
                        const Json& prior_attributes, Json& config, Json& unknown) {
  std::vector<Json> paths;
  if (lifecycle.ignore_all) {
    // Only what a configuration may give: a computed attribute given would
    // be refused.
    for (const auto& [name, attr] : schema.attributes) {
      if (attr.required || attr.optional) paths.push_back(Json::array({name}));
    }
  }
  // Added even when everything is ignored; a path applied twice copies the same prior value again.
  for (const auto& p : lifecycle.ignore_changes) paths.push_back(Effective(p, schema));
  if (!config.is_object()) config = Json::object();
  for (const auto& path : paths) {
    if (path.empty()) continue;
    // If the prior attributes lack the path, the configured value is removed, so the attribute
    // stays as absent as it was.
    SetAt(config, path, At(prior_attributes, path, path.size()));
    Json kept = Json::array();
    for (const auto& u : unknown) {
      // The value now comes from the prior attributes, so entries at or below the path go:
      // ["rule"] drops ["rule", 0, "id"], whereas ["rule", 0] leaves ["rule"] in place.
      if (!IsPrefix(path, u)) kept.push_back(u);
    }
    unknown = std::move(kept);
  }
}

}  // namespace cairn_lite
