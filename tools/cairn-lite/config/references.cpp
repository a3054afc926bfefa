/*
 * Finds the `${...}` references in the strings of a JSON body and either reports them or replaces
 * them with values. One recursive walk serves both uses: it splits each string into literal and
 * reference pieces, hands the references to a callback when collecting, and rebuilds the string
 * through the caller's lookup when resolving. The walk carries the path of the value it stands on,
 * which labels both reported references and values not known yet. A malformed reference ends the
 * walk, and the caller gets the error instead of a partial result.
 */
#include "config/references.h"

#include <cctype>
#include <optional>

namespace cairn_lite {

namespace {

using common::Status;

// One piece of a string: literal text, or a reference.
struct Piece {
  std::string text;
  // Set for a reference, whose `text` is then empty; Walk tells the two kinds apart by this field
  // alone.
  std::optional<Reference> ref;
};

// At most nine digits count, so std::stoll in ParseReference cannot overflow; a longer run of
// digits stays a string key.
bool IsIndex(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    // The cast matters because std::isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Null means the first part is a resource type. The pointer stays valid because the table is a
// constant function-local static.
const ReferenceNamespace* NamespaceOf(const std::string& first) {
  for (const auto& ns : ReferenceNamespaces()) {
    if (first == ns.prefix) return &ns;
  }
  return nullptr;
}

// Splits the text between the braces at its dots and divides the parts into object name and path.
// `data.disk.main.size.0` gives address `data.disk.main`, name `disk.main` and path ["size", 0].
// `disk.main.size` has no namespace, so its address and name are both `disk.main`.
common::StatusOr<Reference> ParseReference(const std::string& inner) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = inner.find('.', start);
    parts.push_back(
        inner.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  for (const auto& p : parts) {
    // Refuses `a..b`, a dot at either end, and `${}`, which splits into one empty part.
    if (p.empty()) return Status::Error("invalid reference \"${" + inner + "}\"");
  }
  const ReferenceNamespace* ns = NamespaceOf(parts[0]);
  Reference ref;
  size_t name_end = 2;  // TYPE.NAME
  if (ns) {
    ref.prefix = ns->prefix;
    ref.has_id = ns->has_id;
    name_end = 1 + static_cast<size_t>(ns->name_parts);
    // An object with attributes needs one named; a value may be taken whole.
    const size_t least = name_end + (ns->has_id ? 1 : 0);
    // `var` needs 2 parts and `data` needs 1 + 2 + 1 = 4, so `${var.size}` passes while
    // `${data.disk.main}` is refused.
    if (parts.size() < least) {
      std::string form = std::string("${") + ns->prefix +
                         (ns->name_parts == 1 ? ".NAME" : ".TYPE.NAME") +
                         (ns->has_id ? ".ATTR}" : "}");
      return Status::Error("invalid reference \"${" + inner + "}\": expected " + form);
    }
  } else if (parts.size() < 3) {
    return Status::Error("invalid reference \"${" + inner + "}\": expected ${TYPE.NAME.ATTR}");
  }
  for (size_t i = 0; i < name_end; ++i) ref.address += (i ? "." : "") + parts[i];
  for (size_t i = ns ? 1 : 0; i < name_end; ++i)
    ref.name += (ref.name.empty() ? "" : ".") + parts[i];
  ref.path = Json::array();
  for (size_t i = name_end; i < parts.size(); ++i) {
    // An attribute is named first; after it, digits are an index.
    const bool names_attribute = ref.has_id && i == name_end;
    // In `${var.list.0}` the very first path part may be an index, since has_id is false for
    // variables.
    if (!names_attribute && IsIndex(parts[i])) {
      ref.path.push_back(std::stoll(parts[i]));
    } else {
      ref.path.push_back(parts[i]);
    }
  }
  return ref;
}

// "$${" is a literal "${".
common::StatusOr<std::vector<Piece>> SplitString(const std::string& s) {
  std::vector<Piece> pieces;
  std::string literal;
  size_t i = 0;
  while (i < s.size()) {
    // Has to be tested at the first `$`: otherwise that one would pass as text and the `${` after
    // it would open a reference.
    if (s.compare(i, 3, "$${") == 0) {
      literal += "${";
      i += 3;
      continue;
    }
    if (s.compare(i, 2, "${") == 0) {
      // The first `}` ends the reference, so references cannot be nested.
      size_t close = s.find('}', i + 2);
      if (close == std::string::npos) {
        return Status::Error("unterminated reference in \"" + s + "\"");
      }
      auto ref = ParseReference(s.substr(i + 2, close - i - 2));
      if (!ref.ok()) return ref.status();
      if (!literal.empty()) pieces.push_back({std::move(literal), std::nullopt});
      // A moved-from string has an unspecified value, so it is cleared before more text is added.
      literal.clear();
      pieces.push_back({"", std::move(*ref)});
      i = close + 1;
      continue;
    }
    literal += s[i++];
  }
  // An empty string still yields one empty literal, so the result has at least one piece.
  if (!literal.empty() || pieces.empty()) pieces.push_back({std::move(literal), std::nullopt});
  return pieces;
}

// Equal paths count too, and an empty `shorter` is a prefix of any path.
bool IsPrefix(const Json& shorter, const Json& longer) {
  if (shorter.size() > longer.size()) return false;
  for (size_t i = 0; i < shorter.size(); ++i) {
    if (shorter[i] != longer[i]) return false;
  }
  return true;
}

// nullopt: not known yet.
std::optional<Json> Lookup(const Reference& ref, const ResourceLookup& lookup) {
  const KnownResource* known = lookup(ref.address);
  if (!known) return std::nullopt;
  Json state_path = Json::array();
  // The id sits beside the attributes in the state, not among them; a longer path such as `id.0`
  // is looked up under the attributes.
  if (ref.has_id && ref.path.size() == 1 && ref.path[0] == "id") {
    state_path.push_back("id");
  } else {
    state_path.push_back("attributes");
    for (const auto& p : ref.path) state_path.push_back(p);
  }
  for (const auto& u : known->unknown) {
    // Both directions matter. With ["attributes", "tags", "a"] unknown, `tags` would be incomplete
    // and `tags.a.b` lies beneath the gap, but `tags.c` can still be answered.
    if (IsPrefix(u, state_path) || IsPrefix(state_path, u)) return std::nullopt;
  }
  const Json* at = &known->state;
  for (const auto& key : state_path) {
    // ParseReference makes integers of digits without knowing the container, so an integer step is
    // tried as an object key and as an array index.
    if (key.is_string() && at->is_object() && at->contains(key.get<std::string>())) {
      at = &(*at)[key.get<std::string>()];
    } else if (key.is_number_integer() && at->is_object() && at->contains(key.dump())) {
      at = &(*at)[key.dump()];  // a map key of digits
    } else if (key.is_number_integer() && at->is_array() && key.get<long long>() >= 0 &&
               static_cast<size_t>(key.get<long long>()) < at->size()) {
      at = &(*at)[key.get<size_t>()];
    } else {
      // A path that leads nowhere is a known null, unlike nullopt: the caller substitutes it and
      // does not wait.
      return Json();
    }
  }
  return *at;
}

std::string AsText(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

using OnReference = std::function<void(const Json& path, const Reference& ref)>;

// Copies `in` to `out` depth first. Without `lookup` strings stay as written, escapes included;
// without `on_reference` nothing is reported. The whole recursion shares `path`: each level adds
// its key and removes it again, so whoever keeps a path must copy it.
Status Walk(const Json& in, Json& out, Json& path, Json& unknown, const ResourceLookup* lookup,
            const OnReference* on_reference) {
  if (in.is_object()) {
    out = Json::object();
    for (const auto& [k, v] : in.items()) {
      path.push_back(k);
      Status s = Walk(v, out[k], path, unknown, lookup, on_reference);
      // Undone before the status is checked, so `path` is restored on failure as well.
      path.erase(path.size() - 1);
      if (!s.ok()) return s;
    }
    return Status();
  }
  if (in.is_array()) {
    out = Json::array();
    for (size_t i = 0; i < in.size(); ++i) {
      path.push_back(i);
      out.push_back(Json());
      Status s = Walk(in[i], out[i], path, unknown, lookup, on_reference);
      path.erase(path.size() - 1);
      if (!s.ok()) return s;
    }
    return Status();
  }
  if (!in.is_string()) {
    out = in;
    return Status();
  }
  auto pieces = SplitString(in.get<std::string>());
  if (!pieces.ok()) return pieces.status();
  if (on_reference) {
    for (const auto& p : *pieces) {
      if (p.ref) (*on_reference)(path, *p.ref);
    }
  }
  if (!lookup) {
    out = in;
    return Status();
  }
  // A string that is exactly one reference keeps the referenced value's type.
  if (pieces->size() == 1 && (*pieces)[0].ref) {
    auto v = Lookup(*(*pieces)[0].ref, *lookup);
    if (!v) {
      // Null only holds the place; the entry in `unknown` tells it from a real null.
      out = Json();
      unknown.push_back(path);
    } else {
      // The substituted value is not walked again, so a `${` inside it stays plain text.
      out = *v;
    }
    return Status();
  }
  // With var.n = 5, "n-${var.n}" becomes the string "n-5", while "${var.n}" alone stayed the
  // number 5 above.
  std::string text;
  for (const auto& p : *pieces) {
    if (!p.ref) {
      text += p.text;
      continue;
    }
    auto v = Lookup(*p.ref, *lookup);
    // One unknown piece makes the whole string unknown, since a partly filled text would pass for
    // a final value.
    if (!v) {
      out = Json();
      unknown.push_back(path);
      return Status();
    }
    text += AsText(*v);
  }
  out = text;
  return Status();
}

}  // namespace

const std::vector<ReferenceNamespace>& ReferenceNamespaces() {
  // A new row is enough for ParseReference, but WithConfigValues and Finder::Tainted tell the
  // namespaces apart themselves and need their own branch.
  static const std::vector<ReferenceNamespace> namespaces = {
      {"var", 1, false},
      {"local", 1, false},
      {"data", 2, true},
  };
  return namespaces;
}

common::StatusOr<std::set<std::string>> ReferencedAddresses(const Json& body) {
  std::set<std::string> addresses;
  Json out, path = Json::array(), unknown = Json::array();
  const OnReference collect = [&](const Json&, const Reference& ref) {
    addresses.insert(ref.address);
  };
  Status s = Walk(body, out, path, unknown, nullptr, &collect);
  if (!s.ok()) return s;
  return addresses;
}

common::StatusOr<std::vector<PlacedReference>> ReferencesIn(const Json& body) {
  std::vector<PlacedReference> found;
  Json out, path = Json::array(), unknown = Json::array();
  const OnReference collect = [&](const Json& at, const Reference& ref) {
    found.push_back({at, ref});
  };
  Status s = Walk(body, out, path, unknown, nullptr, &collect);
  if (!s.ok()) return s;
  return found;
}

common::StatusOr<ResolvedConfig> ResolveReferences(const Json& body, const ResourceLookup& lookup) {
  ResolvedConfig resolved;
  Json path = Json::array();
  // If `body` is itself one string that must wait, its path is the empty array, standing for the
  // whole config.
  Status s = Walk(body, resolved.config, path, resolved.unknown, &lookup, nullptr);
  if (!s.ok()) return s;
  return resolved;
}

}  // namespace cairn_lite
