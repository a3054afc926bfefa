/*
 * Finds the references in configuration strings and evaluates those strings against the values
 * known so far. SharedReferences parses a text once and caches the references ReferenceOf makes of
 * its traversals. Two recursive walks read that cache: WalkReferences reports references to a
 * visitor, and Resolving::Walk builds an evaluated copy of the body. While evaluating, the scope's
 * resolve callback turns a traversal into a value through Lookup, which separates unknown from
 * null. Both walks keep the path of the current value, so that errors and unknown places can name
 * it.
 */
#include "config/references.h"

#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace cairn_lite {

namespace {

using common::Status;

using expr::Kind;
using expr::Value;

// Null means the root is no known prefix, which ReferenceOf then reads as a resource type. The
// pointer goes into a static table and stays valid.
const ReferenceNamespace* NamespaceOf(const std::string& first) {
  for (const auto& ns : ReferenceNamespaces()) {
    if (first == ns.prefix) return &ns;
  }
  return nullptr;
}

// Steps that are not strings are written as their JSON, so root "disk" with steps "main", 0, "id"
// gives "disk.main.0.id".
std::string TraversalText(const expr::Traversal& t) {
  std::string out = t.root;
  for (const auto& s : t.steps) out += "." + (s.is_string() ? s.get<std::string>() : s.dump());
  return out;
}

// The reference a traversal makes, and how many of its steps the value
// looked up stands for: an object with attributes takes them all (what
// the state leaves out reads as null, as it always has); a variable or a
// local only its name, the rest being read from its value.
common::StatusOr<Reference> ReferenceOf(const expr::Traversal& t, size_t& consumed) {
  const ReferenceNamespace* ns = NamespaceOf(t.root);
  Reference ref;
  size_t name_parts = 2;  // TYPE.NAME
  if (ns) {
    ref.prefix = ns->prefix;
    ref.has_id = ns->has_id;
    name_parts = static_cast<size_t>(ns->name_parts);
  }
  // Only the leading string steps count as names; an index ends the run.
  size_t named = 0;
  while (named < t.steps.size() && t.steps[named].is_string()) ++named;
  // A resource named alone (TYPE.NAME) stands for the whole of it: its
  // instances, or the object itself.
  const size_t least = (ns ? name_parts : 1) + (ref.has_id && ns ? 1 : 0);
  // A `var` or `local` needs one name and a resource one after its type, but `data` needs three:
  // type, name and an attribute. So ${data.image.base} is refused and ${image.base} is accepted.
  // Past this check the first `name_end` steps are known to be strings, which the `get` calls
  // below rely on.
  if (named < least) {
    const std::string text = TraversalText(t);
    if (ns) {
      std::string form = std::string("${") + ns->prefix +
                         (ns->name_parts == 1 ? ".NAME" : ".TYPE.NAME") +
                         (ns->has_id ? ".ATTR}" : "}");
      return common::Status::Error("invalid reference \"" + text + "\": expected " + form);
    }
    return common::Status::Error("invalid reference \"" + text + "\": expected ${TYPE.NAME.ATTR}");
  }
  const size_t name_end = ns ? name_parts : 1;  // steps that name the object
  ref.address = t.root;
  for (size_t i = 0; i < name_end; ++i) {
    ref.address += "." + t.steps[i].get<std::string>();
    if (ns) ref.name += (ref.name.empty() ? "" : ".") + t.steps[i].get<std::string>();
  }
  if (!ns) ref.name = ref.address;
  ref.path = Json::array();
  // For data.image.base.id, `name_end` is 2, all 3 steps are consumed and the path is ["id"]. For
  // var.net.cidr, 1 of 2 steps is consumed and the path is left empty; the evaluator gets the
  // whole variable and has "cidr" still to apply.
  consumed = ref.has_id ? t.steps.size() : name_end;
  for (size_t i = name_end; i < t.steps.size(); ++i) ref.path.push_back(t.steps[i]);
  if (!ref.has_id) ref.path = Json::array();
  return ref;
}

// Joins keys and indexes with dots: ["rules", 0, "port"] becomes "rules.0.port". An empty path
// gives an empty label, which PlaceError leaves out.
std::string PathLabel(const Json& path) {
  std::string out;
  for (const auto& k : path) {
    out += (out.empty() ? "" : ".") + (k.is_string() ? k.get<std::string>() : k.dump());
  }
  return out;
}

// "ATTR (FILE, column C): MESSAGE" and the expression's line with a caret
// under the place.
common::Status PlaceError(const Json& path, const ExpressionSite* site, const std::string& text,
                          size_t pos, const std::string& message) {
  // A position past the end is drawn just after the last character. In "a\n${x y}" with `pos` 6,
  // the line starts at 2, so the column is 5 and the caret stands behind 4 spaces. Columns count
  // bytes.
  if (pos > text.size()) pos = text.size();
  const size_t line_start = text.rfind('\n', pos == 0 ? 0 : pos - 1) == std::string::npos
                                ? 0
                                : text.rfind('\n', pos == 0 ? 0 : pos - 1) + 1;
  size_t line_end = text.find('\n', pos);
  if (line_end == std::string::npos) line_end = text.size();
  std::string place = PathLabel(path);
  std::string where;
  if (site && !site->file.empty()) where = site->file + ", ";
  where += "column " + std::to_string(pos - line_start + 1);
  std::string caret(pos - line_start, ' ');
  // Tabs of the source line are repeated before the caret, so that both lines are indented alike
  // whatever the tab width.
  for (size_t i = line_start; i < pos; ++i) {
    if (text[i] == '\t') caret[i - line_start] = '\t';
  }
  return common::Status::Error((place.empty() ? "" : place + " ") + "(" + where + "): " + message +
                                   "\n    " + text.substr(line_start, line_end - line_start) +
                                   "\n    " + caret + "^",
                               common::ErrorKind::kInvalidArgument);
}

// Equal paths count as prefixes, and an empty one is a prefix of any path. Elements compare as
// JSON, so the index 0 and the key "0" differ.
bool IsPrefix(const Json& shorter, const Json& longer) {
  if (shorter.size() > longer.size()) return false;
  for (size_t i = 0; i < shorter.size(); ++i) {
    if (shorter[i] != longer[i]) return false;
  }
  return true;
}

// Follows `rest` from element `i` into `v` and makes the value it ends at unknown, keeping that
// value's sensitive flag. A key or index that is absent leaves `v` as it was.
void MarkUnknown(Value& v, const Json& rest, size_t i) {
  if (i >= rest.size()) {
    v = expr::Marked(Value::Unknown(), v.sensitive);
    return;
  }
  const Json& key = rest[i];
  if (v.kind == Kind::kObject) {
    const std::string k = key.is_string() ? key.get<std::string>() : key.dump();
    auto it = v.object.find(k);
    if (it != v.object.end()) MarkUnknown(it->second, rest, i + 1);
  } else if (v.kind == Kind::kList && key.is_number_integer() && key.get<long long>() >= 0 &&
             static_cast<size_t>(key.get<long long>()) < v.list.size()) {
    MarkUnknown(v.list[key.get<size_t>()], rest, i + 1);
  } else if (v.kind == Kind::kNull) {
    // The path goes on below a null, where there is nothing to descend into, so the null itself
    // becomes unknown; otherwise it would pass for a known value.
    v = Value::Unknown();
  }
}

// One step into a state value, or nullptr when it leads nowhere.
const Json* StepInto(const Json* at, const Json& key) {
  // The result points into the state rather than copying it, so it lasts only as long as that
  // state. A number is tried as an object key before it is tried as an array index.
  if (key.is_string() && at->is_object()) {
    auto it = at->find(key.get_ref<const std::string&>());
    return it == at->end() ? nullptr : &*it;
  }
  if (key.is_number_integer() && at->is_object()) {
    auto it = at->find(key.dump());  // a map key of digits
    if (it != at->end()) return &*it;
  }
  if (key.is_number_integer() && at->is_array() && key.get<long long>() >= 0 &&
      static_cast<size_t>(key.get<long long>()) < at->size()) {
    return &(*at)[key.get<size_t>()];
  }
  return nullptr;
}

// Three outcomes are kept apart: an address without an entry is unknown, a place the state lacks
// is null, and a place under an unknown path is unknown even if the state holds something there.
Value Lookup(const Reference& ref, const ResourceLookup& lookup) {
  const KnownResource* known = lookup(ref.address);
  if (!known) return Value::Unknown();
  // The ready-made value stands for the whole object, so it serves only references that carry no
  // path, and only when no part of it is unknown.
  if (known->value && !ref.has_id && known->unknown.empty()) {
    Value v = *known->value;
    v.sensitive = known->sensitive;
    return v;
  }
  // Only the exact path ["id"] reads the state's own id; anything longer is looked up under
  // "attributes".
  const bool by_id = ref.has_id && ref.path.size() == 1 && ref.path[0] == "id";
  // Where the value sits in the state: ["id"] or ["attributes", PATH...];
  // spelt out only to be held against the paths not known yet.
  Json state_path;
  if (!known->unknown.empty()) {
    state_path = Json::array();
    if (by_id) {
      state_path.push_back("id");
    } else {
      state_path.push_back("attributes");
      for (const auto& p : ref.path) state_path.push_back(p);
    }
    for (const auto& u : known->unknown) {
      // An unknown path at or above the place asked for covers it whole: if ["attributes", "net"]
      // is unknown, so is a reference to net.0.ip.
      if (IsPrefix(u, state_path)) return expr::Marked(Value::Unknown(), known->sensitive);
    }
  }
  static const Json kId = "id";
  static const Json kAttributes = "attributes";
  const Json* at = StepInto(&known->state, by_id ? kId : kAttributes);
  if (!by_id) {
    for (size_t i = 0; at && i < ref.path.size(); ++i) at = StepInto(at, ref.path[i]);
  }
  Value v = at ? expr::FromJson(*at) : Value::Null();
  // What is unknown inside stays unknown there; the rest is known.
  for (const auto& u : known->unknown) {
    // The opposite case, an unknown path below the place asked for. With ["attributes", "net", 0,
    // "ip"] unknown and a reference to net, `rest` is [0, "ip"] and only that leaf is marked.
    // Without unknown paths the loop does not run, so the unset `state_path` is not read.
    if (u.size() > state_path.size() && IsPrefix(state_path, u)) {
      Json rest = Json::array();
      for (size_t i = state_path.size(); i < u.size(); ++i) rest.push_back(u[i]);
      MarkUnknown(v, rest, 0);
    }
  }
  // Set last, because MarkUnknown may have replaced a null `v` by a fresh unknown value without
  // the flag.
  v.sensitive = known->sensitive;
  return v;
}

// A text's parse and the references it makes, worked out once for every
// walk that reads them: the checks, the graph, the secrets, each resolve.
struct TextReferences {
  struct Made {
    // A raw pointer, valid because `parsed` in the same object keeps the parse alive.
    const expr::Traversal* traversal;  // in `parsed`
    Reference ref;
    size_t consumed = 0;
  };
  std::shared_ptr<const expr::Parsed> parsed;
  std::vector<Made> refs;               // in the order of the traversals
  // Kept as offset and message only: the cache is shared by text, while the attribute path and the
  // file differ from caller to caller.
  std::optional<expr::ParseError> bad;  // the first traversal that is no reference
};

std::shared_ptr<const TextReferences> SharedReferences(const std::string& text) {
  // Planning resolves from many threads at once: the texts are spread over
  // shards so that they seldom wait for one another's lock.
  constexpr size_t kShards = 32;
  // Bounded like the parses they are made from.
  constexpr size_t kMaxEntries = (1 << 17) / kShards;
  // A text is hashed once per lookup: the shard and the map share the hash.
  struct Key {
    size_t hash;
    std::string text;
  };
  // Lets `find` compare against the caller's text without copying it into a Key; `is_transparent`
  // on both the hash and the equality is what allows this lookup by another type.
  struct Probe {
    size_t hash;
    const std::string* text;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const Key& k) const { return k.hash; }
    size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return a.text == b.text; }
    bool operator()(const Probe& a, const Key& b) const { return *a.text == b.text; }
    bool operator()(const Key& a, const Probe& b) const { return a.text == *b.text; }
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<Key, std::shared_ptr<const TextReferences>, KeyHash, KeyEqual> known;
  };
  // Never destroyed, for the same reason as the parses.
  static auto& shards = *new std::array<Shard, kShards>();
  const size_t hash = std::hash<std::string>{}(text);
  Shard& shard = shards[hash % kShards];
  {
    std::lock_guard<std::mutex> lock(shard.mu);
    auto it = shard.known.find(Probe{hash, &text});
    if (it != shard.known.end()) return it->second;
  }
  // Made outside the lock, so that parsing does not hold up other texts of the shard. Two threads
  // may make the same entry; `emplace` keeps the first, and the other thread returns its own equal
  // one.
  auto made = std::make_shared<TextReferences>();
  made->parsed = expr::SharedTemplateParse(text);
  if (!made->parsed->error && !made->parsed->literal) {
    made->refs.reserve(made->parsed->traversals.size());
    for (const auto& t : made->parsed->traversals) {
      size_t consumed = 0;
      auto ref = ReferenceOf(t, consumed);
      if (!ref.ok()) {
        // References before the bad one stay in `refs`, so WalkReferences can visit them before it
        // reports the error.
        made->bad = expr::ParseError{t.pos, ref.status().message()};
        break;
      }
      made->refs.push_back({&t, std::move(*ref), consumed});
    }
  }
  std::shared_ptr<const TextReferences> shared = std::move(made);
  std::lock_guard<std::mutex> lock(shard.mu);
  // A full shard (4096 entries) is emptied whole. Callers hold shared pointers, so entries they
  // are still reading survive.
  if (shard.known.size() >= kMaxEntries) shard.known.clear();
  shard.known.emplace(Key{hash, text}, shared);
  return shared;
}

using OnReference = ReferenceVisitor;

// Every reference in `in`, without building a copy of it.
Status WalkReferences(const Json& in, Json& path, const ExpressionSite* site,
                      const OnReference& on_reference) {
  if (in.is_object()) {
    for (const auto& [k, v] : in.items()) {
      path.push_back(k);
      Status s = WalkReferences(v, path, site, on_reference);
      // `path` is one array shared by the whole recursion, so each push is undone before any
      // return, failures included. A visitor that wants to keep the path must copy it.
      path.erase(path.size() - 1);
      if (!s.ok()) return s;
    }
    return Status();
  }
  if (in.is_array()) {
    for (size_t i = 0; i < in.size(); ++i) {
      path.push_back(i);
      Status s = WalkReferences(in[i], path, site, on_reference);
      path.erase(path.size() - 1);
      if (!s.ok()) return s;
    }
    return Status();
  }
  if (!in.is_string()) return Status();
  const std::string& text = in.get_ref<const std::string&>();
  // Without "${" a string can hold no reference, so it skips the hash, the lock and the parse.
  if (text.find("${") == std::string::npos) return Status();
  const std::shared_ptr<const TextReferences> refs = SharedReferences(text);
  const expr::Parsed& parsed = *refs->parsed;
  if (parsed.error) {
    return ExpressionError(path, site, text, parsed.error->pos, parsed.error->message);
  }
  for (const auto& made : refs->refs) on_reference(path, made.ref);
  if (refs->bad) return ExpressionError(path, site, text, refs->bad->pos, refs->bad->message);
  return Status();
}

// What one resolve walk evaluates its expressions with; the scope is made
// with the first expression met, so that a body of literal values pays
// nothing for it.
class Resolving {
 public:
  Resolving(const ResourceLookup& lookup, const ExpressionSite* site)
      : lookup_(lookup), site_(site) {}

  // Builds in `out` a value of the same shape as `in`, with expressions replaced by their results.
  // `unknown` and `*sensitive` gather over the whole body: paths are added and the flag is only
  // ever raised.
  Status Walk(const Json& in, Json& out, Json& path, Json& unknown, bool* sensitive) {
    if (in.is_object()) {
      out = Json::object();
      for (const auto& [k, v] : in.items()) {
        path.push_back(k);
        Status s = Walk(v, out[k], path, unknown, sensitive);
        path.erase(path.size() - 1);
        if (!s.ok()) return s;
      }
      return Status();
    }
    if (in.is_array()) {
      out = Json::array();
      for (size_t i = 0; i < in.size(); ++i) {
        path.push_back(i);
        // Puts a null in place first, so that `out[i]` exists for the recursive call to fill.
        out.push_back(Json());
        Status s = Walk(in[i], out[i], path, unknown, sensitive);
        path.erase(path.size() - 1);
        if (!s.ok()) return s;
      }
      return Status();
    }
    if (!in.is_string()) {
      out = in;
      return Status();
    }
    const std::string& text = in.get_ref<const std::string&>();
    if (text.find("${") == std::string::npos) {
      out = in;
      return Status();
    }
    const std::shared_ptr<const TextReferences> refs = SharedReferences(text);
    const expr::Parsed& parsed = *refs->parsed;
    if (parsed.error) {
      return ExpressionError(path, site_, text, parsed.error->pos, parsed.error->message);
    }
    // A text that parsed to a plain literal needs no scope; its text comes from the parse, not
    // from the input.
    if (parsed.literal) {
      out = parsed.root->literal.text;
      return Status();
    }
    if (!scope_) MakeScope();
    // Lets the resolve callback reuse the cached references during this evaluation. `refs` owns
    // what it points to, so it is cleared before that can go away.
    current_ = refs.get();
    expr::Outcome o = expr::Evaluate(*parsed.root, *scope_);
    current_ = nullptr;
    if (o.error) return ExpressionError(path, site_, text, o.error->pos, o.error->message);
    if (expr::HasSensitive(o.value)) *sensitive = true;
    // Takes the current path and the list, so that unknown parts of the result are recorded by
    // their place in the whole body.
    out = expr::ToJson(o.value, path, unknown);
    return Status();
  }

 private:
  void MakeScope() {
    scope_.emplace();
    expr::Scope& scope = *scope_;
    if (site_) {
      scope.module_dir = site_->module_dir;
      scope.root_dir = site_->module_dir;
      scope.files = site_->files;
      scope.workspace = site_->workspace;
      if (!site_->count_index.is_null()) scope.count_index = expr::FromJson(site_->count_index);
      // `each_value` is passed on only together with a key; a null key means the block is not a
      // for_each instance.
      if (!site_->each_key.is_null()) {
        scope.each_key = expr::FromJson(site_->each_key);
        scope.each_value = expr::FromJson(site_->each_value);
      }
    }
    scope.resolve = [this](const expr::Traversal& t, expr::Resolved& r, std::string& error) {
      // The reference the text's walk made of this traversal, when it is one.
      if (current_) {
        for (const auto& made : current_->refs) {
          // Matched by address first, then by position, root and steps, which also finds a
          // traversal that is an equal copy of the parsed one.
          if (made.traversal == &t ||
              (made.traversal->pos == t.pos && made.traversal->root == t.root &&
               made.traversal->steps == t.steps)) {
            r.consumed = made.consumed;
            r.value = Lookup(made.ref, lookup_);
            return true;
          }
        }
      }
      // Traversals without a cached entry come here, among them malformed ones, whose message goes
      // back through `error`.
      auto ref = ReferenceOf(t, r.consumed);
      if (!ref.ok()) {
        error = ref.status().message();
        return false;
      }
      r.value = Lookup(*ref, lookup_);
      return true;
    };
  }

  // Held by reference, so the lookup must outlive the walk. The resolve callback captures `this`,
  // so the object must also stay where it is once the scope is made.
  const ResourceLookup& lookup_;
  const ExpressionSite* site_;
  std::optional<expr::Scope> scope_;
  const TextReferences* current_ = nullptr;
};

}  // namespace

common::Status ExpressionError(const Json& path, const ExpressionSite* site,
                               const std::string& text, size_t pos, const std::string& message) {
  return PlaceError(path, site, text, pos, message);
}

// NamespaceOf compares a traversal's root with these prefixes, and ReferenceOf takes the name
// length and the `.id` rule from the row; a root not listed here is a resource type.
const std::vector<ReferenceNamespace>& ReferenceNamespaces() {
  static const std::vector<ReferenceNamespace> namespaces = {
      {"var", 1, false},
      {"local", 1, false},
      {"data", 2, true},
  };
  return namespaces;
}

// The set drops repeats and the order of appearance. No site is passed, so an error gives the
// attribute and column but no file.
common::StatusOr<std::set<std::string>> ReferencedAddresses(const Json& body) {
  std::set<std::string> addresses;
  Json path = Json::array();
  const OnReference collect = [&](const Json&, const Reference& ref) {
    addresses.insert(ref.address);
  };
  Status s = WalkReferences(body, path, nullptr, collect);
  if (!s.ok()) return s;
  return addresses;
}

common::Status ForEachReference(const Json& body, const ReferenceVisitor& visit,
                                const ExpressionSite* site) {
  Json path = Json::array();
  return WalkReferences(body, path, site, visit);
}

common::StatusOr<std::vector<PlacedReference>> ReferencesIn(const Json& body,
                                                            const ExpressionSite* site) {
  std::vector<PlacedReference> found;
  Json path = Json::array();
  const OnReference collect = [&](const Json& at, const Reference& ref) {
    // Copies both, since the walk goes on changing the path and the reference belongs to the
    // cache.
    found.push_back({at, ref});
  };
  Status s = WalkReferences(body, path, site, collect);
  if (!s.ok()) return s;
  return found;
}

common::StatusOr<ResolvedConfig> ResolveReferences(const Json& body, const ResourceLookup& lookup,
                                                   const ExpressionSite* site) {
  ResolvedConfig resolved;
  Json path = Json::array();
  // Made anew for each call, so its scope and current text are not shared between threads. On
  // failure the partly filled result is dropped and only the status returned.
  Resolving resolving(lookup, site);
  Status s = resolving.Walk(body, resolved.config, path, resolved.unknown, &resolved.sensitive);
  if (!s.ok()) return s;
  return resolved;
}

}  // namespace cairn_lite
