/*
 * Renders planned changes and stored state as text for a person, and planned changes as JSON for
 * machines. Text output looks up the schema of the resource type and sends attribute values
 * through Format, which hides sensitive ones and recurses through arrays, objects and nested
 * blocks. Before a plan is printed, MarkUnknown copies the planned attributes and writes a marker
 * where the plug-in gave an unknown path, and Format turns that marker into readable words.
 * PlanJson bypasses Format: it copies the values as they are and lists the unknown paths beside
 * them. The functions keep no state between calls.
 */
#include "plan_output.h"

#include <set>
#include <sstream>

namespace cairn_lite {

namespace {

// The leading control byte keeps an ordinary attribute whose text is "(known after apply)" from
// being taken for the marker. Format drops the byte when it prints.
constexpr char kUnknownMark[] = "\x01(known after apply)";

std::string Format(const Json& v, const AttributeSchema* attr);

// Prints a nested block on one line, looking up the schema of each attribute by name so that a
// sensitive attribute inside the block is hidden too. Null attributes are left out, so {"port":
// 80, "name": null} becomes {port = 80}.
std::string FormatBlock(const Json& obj, const BlockSchema& block) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : obj.items()) {
    if (v.is_null()) continue;
    auto it = block.attributes.find(k);
    out += first ? "" : ", ";
    out += k + " = " + Format(v, it == block.attributes.end() ? nullptr : &it->second);
    first = false;
  }
  return out + "}";
}

// The order of the checks matters. The marker is tested first, so a sensitive value that is still
// unknown reads "(known after apply)", and sensitivity is tested before arrays and objects are
// opened, so no element of a sensitive attribute is printed. A null prints as null even when the
// attribute is sensitive.
std::string Format(const Json& v, const AttributeSchema* attr) {
  if (v.is_string() && v.get<std::string>() == kUnknownMark) return "(known after apply)";
  if (attr && attr->sensitive && !v.is_null()) return "(sensitive value)";
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      if (attr && attr->block && v[i].is_object()) {
        out += FormatBlock(v[i], *attr->block);
      } else {
        out += Format(v[i], nullptr);
      }
    }
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      out += first ? "" : ", ";
      // Elements of a map have no schema of their own, so they are formatted with none; a
      // sensitive map has already returned above. Dumping the key as JSON quotes it and escapes
      // control characters.
      out += Json(k).dump() + " = " + Format(e, nullptr);
      first = false;
    }
    return out + "}";
  }
  // Compact JSON. The replace handler substitutes invalid UTF-8, where the default handler would
  // throw and end the whole rendering.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Attributes with unknown paths replaced by a marker the formatter knows.
Json MarkUnknown(const Json& state, const Json& unknown) {
  Json attrs =
      state.is_object() && state.contains("attributes") ? state["attributes"] : Json::object();
  for (const auto& path : unknown) {
    // A path starts at the state object, as in ["attributes", "rule", 0, "port"]. The first key is
    // checked here and then skipped, as the walk starts inside the attributes.
    if (!path.is_array() || path.size() < 2 || path[0] != "attributes") continue;
    Json* at = &attrs;
    bool ok = true;
    for (size_t i = 1; i < path.size() && ok; ++i) {
      if (path[i].is_string() && at->is_object()) {
        // On an object, operator[] adds a missing key, so an unknown attribute that the planned
        // state leaves out still gets a marker and is printed.
        at = &(*at)[path[i].get<std::string>()];
      } else if (path[i].is_number_integer() && at->is_array() &&
                 path[i].get<size_t>() < at->size()) {
        at = &(*at)[path[i].get<size_t>()];
      } else {
        // A step that doesn't fit the value, such as an index past the end of an array, drops this
        // path only; the others are still marked.
        ok = false;
      }
    }
    if (ok) *at = kUnknownMark;
  }
  return attrs;
}

// Null, empty text, an empty array or object, false and 0 count as equal to each other. An
// attribute that goes from absent to false is therefore no difference, while false to true is.
bool Same(const Json& a, const Json& b) {
  auto empty = [](const Json& v) {
    return v.is_null() || (v.is_string() && v.get<std::string>().empty()) ||
           ((v.is_array() || v.is_object()) && v.empty()) || (v.is_boolean() && !v.get<bool>()) ||
           (v.is_number() && v.get<double>() == 0);
  };
  if (empty(a) && empty(b)) return true;
  return a == b;
}

const BlockSchema* Find(const ProviderSchema& schema, const std::string& type) {
  auto it = schema.resources.find(type);
  return it == schema.resources.end() ? nullptr : &it->second;
}

// Accepts a null block, so that callers can pass on the result of Find without checking it.
const AttributeSchema* FindAttr(const BlockSchema* block, const std::string& name) {
  if (!block) return nullptr;
  auto it = block->attributes.find(name);
  return it == block->attributes.end() ? nullptr : &it->second;
}

std::string JoinPaths(const Json& paths) {
  std::string out;
  for (const auto& p : paths) {
    std::string text;
    for (const auto& k : p) {
      if (!text.empty()) text += ".";
      // Array indexes are dumped as numbers, so ["rule", 0, "port"] reads "rule.0.port".
      text += k.is_string() ? k.get<std::string>() : k.dump();
    }
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// Looks only at the first key of each path, so ["rule", 0, "port"] marks the whole attribute
// "rule". Unlike the unknown paths, these begin with the attribute name itself.
bool Forces(const Json& requires_replace, const std::string& name) {
  for (const auto& p : requires_replace) {
    if (p.is_array() && !p.empty() && p[0] == name) return true;
  }
  return false;
}

}  // namespace

PlanCounts CountChanges(const std::vector<Change>& changes) {
  PlanCounts c;
  for (const auto& ch : changes) {
    if (ch.action == "create") ++c.add;
    if (ch.action == "update") ++c.change;
    if (ch.action == "delete") ++c.destroy;
    // A replacement counts on both sides: one create and one replace give 2 to add and 1 to
    // destroy. An action not named here counts nowhere.
    if (ch.action == "replace") {
      ++c.add;
      ++c.destroy;
    }
  }
  return c;
}

std::string RenderPlan(const std::vector<Change>& changes, const ProviderSchema& schema) {
  std::ostringstream out;
  for (const auto& c : changes) {
    const BlockSchema* block = Find(schema, c.type);
    Json before =
        c.prior.is_object() ? c.prior.value("attributes", Json::object()) : Json::object();
    Json after = MarkUnknown(c.planned, c.unknown);
    if (c.action == "create") {
      out << "+ " << c.address << "\n";
      out << "    id: (known after apply)\n";
      for (const auto& [k, v] : after.items()) {
        if (v.is_null()) continue;
        out << "    " << k << ": " << Format(v, FindAttr(block, k)) << "\n";
      }
    } else if (c.action == "update" || c.action == "replace") {
      if (c.action == "update") {
        out << "~ " << c.address << "\n";
      } else {
        out << "-/+ " << c.address << " # forces replacement: " << JoinPaths(c.requires_replace)
            << "\n";
      }
      // The union of both sides, so that attributes which were removed or added are compared as
      // well; the set also gives a sorted order without duplicates.
      std::set<std::string> names;
      for (const auto& [k, _] : before.items()) names.insert(k);
      for (const auto& [k, _] : after.items()) names.insert(k);
      for (const auto& k : names) {
        // An attribute missing on one side is compared and printed as null.
        Json b = before.contains(k) ? before[k] : Json();
        Json a = after.contains(k) ? after[k] : Json();
        bool unknown = a.dump().find(kUnknownMark) != std::string::npos;
        if (Same(a, b) && !unknown) continue;
        if (c.action == "replace" && unknown && b.is_null()) continue;
        const AttributeSchema* attr = FindAttr(block, k);
        out << "  ~ " << k << ": " << Format(b, attr) << " -> " << Format(a, attr);
        if (c.action == "replace" && Forces(c.requires_replace, k)) out << " # forces replacement";
        out << "\n";
      }
    } else if (c.action == "delete") {
      out << "- " << c.address << "\n";
    }
  }
  PlanCounts n = CountChanges(changes);
  if (n.add + n.change + n.destroy == 0) {
    out << "No changes. The tenant matches the configuration.\n";
  } else {
    out << "\nPlan: " << n.add << " to add, " << n.change << " to change, " << n.destroy
        << " to destroy.\n";
  }
  return out.str();
}

Json PlanJson(const std::vector<Change>& changes) {
  Json list = Json::array();
  for (const auto& c : changes) {
    Json after_unknown = Json::array();
    for (const auto& p : c.unknown) {
      if (p.is_array() && p.size() >= 2 && p[0] == "attributes") {
        // Drops the leading "attributes" so that the path fits "after", which holds the attributes
        // alone: ["attributes", "name"] becomes ["name"].
        after_unknown.push_back(Json(p.begin() + 1, p.end()));
      }
    }
    // A state that is null or has no attributes becomes null, so a resource with no prior state
    // has a null "before".
    auto attrs = [](const Json& s) {
      return s.is_object() && s.contains("attributes") ? s["attributes"] : Json();
    };
    list.push_back({{"address", c.address},
                    {"action", c.action},
                    {"before", attrs(c.prior)},
                    {"after", attrs(c.planned)},
                    {"after_unknown", after_unknown},
                    {"requires_replace", c.requires_replace}});
  }
  return Json{{"format_version", 1}, {"changes", list}};
}

std::string RenderState(const State& state, const ProviderSchema& schema) {
  if (state.resources.empty()) return "No resources in the state.\n";
  std::ostringstream out;
  for (const auto& [address, r] : state.resources) {
    const BlockSchema* block = Find(schema, r.type);
    out << "# " << address << ":\n";
    // The id is kept outside the attributes, so it is printed separately, quoted and escaped as
    // JSON.
    out << "    id: " << Json(r.id).dump() << "\n";
    for (const auto& [k, v] : r.attributes.items()) {
      if (v.is_null()) continue;
      out << "    " << k << ": " << Format(v, FindAttr(block, k)) << "\n";
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace cairn_lite
