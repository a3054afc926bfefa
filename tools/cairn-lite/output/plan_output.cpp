/*
 * Turns planned changes, the drift between two states and a whole state into text for people, and
 * plans and drift into JSON or change lists for programs. RenderPlan marks unknown values in the
 * planned attributes, leaves out unwritten ones and hands the before and after values to a
 * Renderer, which walks them with the schema to decide what to hide and how to lay it out, and
 * collects the text in one stream. The drift functions share DriftLines, so text and list agree on
 * what counts as a difference. PlanJson keeps unknown paths and sensitivity as separate members
 * beside the values.
 */
#include "output/plan_output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "engine/data_reader.h"
#include "engine/unset_value.h"
#include "output/value_text.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace {

// The leading control byte keeps the marker apart from an ordinary string that happens to read
// "(known after apply)". MarkUnknown writes it, IsUnknown recognises it, and Scalar and Inline
// print the text without that byte.
constexpr char kUnknownMark[] = "\x01(known after apply)";
// Columns per level of depth. Attributes of a resource are at depth 1, so their marks stand in the
// fifth column.
constexpr std::size_t kIndentStep = 4;

// Colours of the change marks; empty when the output is plain.
struct Palette {
  const char* add = "";
  const char* change = "";
  const char* remove = "";
  const char* bold = "";
  const char* dim = "";
  const char* reset = "";
};

// Without colour the default palette of empty strings is used, so callers write the codes
// unconditionally and plain output needs no branches of its own.
Palette PaletteFor(const RenderStyle& style) {
  if (!style.color) return {};
  return {"\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[1m", "\x1b[2m", "\x1b[0m"};
}

bool IsUnknown(const Json& v) { return v.is_string() && v.get<std::string>() == kUnknownMark; }
bool HoldsUnknown(const Json& v) { return v.dump().find(kUnknownMark) != std::string::npos; }

// Two values that both plan as unset count as equal even when their JSON differs, which keeps a
// mere difference of spelling out of the diff.
bool Same(const Json& a, const Json& b) {
  if (PlansAsUnset(a) && PlansAsUnset(b)) return true;
  return a == b;
}

// A value from a secret of the configuration shows as the configuration
// calls it.
const char* Hidden(const AttributeSchema& attr) {
  return attr.derived_secret ? "(sensitive)" : "(sensitive value)";
}

// The order of the tests matters: a sensitive value not known yet reads as known after apply,
// since there is nothing to hide, and a null one reads as null. Only a sensitive value that exists
// is replaced by the hidden text.
std::string Scalar(const Json& v, const AttributeSchema* attr) {
  if (IsUnknown(v)) return "(known after apply)";
  if (attr && attr->sensitive && !v.is_null()) return Hidden(*attr);
  if (v.is_null()) return "null";
  if (v.is_string()) return Quote(v.get<std::string>());
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Declared ahead because InlineBlock and Inline call each other for blocks within blocks.
std::string Inline(const Json& v, const AttributeSchema* attr);

// Each member is looked up in the block's schema so that Inline can hide it if it is sensitive; a
// name the schema lacks is printed without that check. Null members are left out: {"note": null,
// "size": 3} becomes {size = 3}.
std::string InlineBlock(const Json& element, const BlockSchema& block) {
  if (!element.is_object()) return Inline(element, nullptr);
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : element.items()) {
    if (v.is_null()) continue;
    auto it = block.attributes.find(k);
    out += (first ? "" : ", ") + Printable(k) + " = " +
           Inline(v, it == block.attributes.end() ? nullptr : &it->second);
    // Cleared only after a member is printed, so a skipped null at the front leaves no stray
    // comma.
    first = false;
  }
  return out + "}";
}

// A value on a single line, secrets inside blocks hidden too.
std::string Inline(const Json& v, const AttributeSchema* attr) {
  if (IsUnknown(v)) return "(known after apply)";
  if (attr && attr->sensitive && !v.is_null()) return Hidden(*attr);
  // Block elements must be handled before the plain array branch below, which passes no schema on
  // and would print nested sensitive values.
  if (attr && attr->block && v.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      out += (i ? ", " : "") + InlineBlock(v[i], *attr->block);
    }
    return out + "]";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + Inline(v[i], nullptr);
    return out + "]";
  }
  if (v.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, e] : v.items()) {
      out += (first ? "" : ", ") + Quote(k) + " = " + Inline(e, nullptr);
      first = false;
    }
    return out + "}";
  }
  return Scalar(v, nullptr);
}

bool IsMultiLine(const Json& v) {
  return v.is_string() && v.get<std::string>().find('\n') != std::string::npos;
}

// A line feed at the end adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty
// text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Collects rendered text in one stream. Whole and Changed are the entry points; both recurse
// through Value, Diff and Blocks for nested blocks, going one level deeper each time. A null
// schema is accepted throughout and means that nothing is known of the attributes, so none is
// treated as sensitive or as a block.
class Renderer {
 public:
  explicit Renderer(const RenderStyle& style) : p_(PaletteFor(style)) {}

  // Every attribute of a new (`sign` '+') or removed ('-') object.
  void Whole(char sign, const Json& attrs, const BlockSchema* block, std::size_t depth) {
    for (const auto& [k, v] : attrs.items()) {
      // Nulls and known values that plan as unset are left out, but booleans are exempt, so false
      // is still listed. The unknown marker is tested first so that it is kept whatever
      // PlansAsUnset would say of it.
      if (v.is_null() || (!IsUnknown(v) && PlansAsUnset(v) && !v.is_boolean())) continue;
      Value(sign, k, v, Find(block, k), depth);
    }
  }

  // The attributes of an object that changed, each marked; a count of the rest.
  void Changed(const Json& before, const Json& after, const BlockSchema* block, std::size_t depth,
               const Json& requires_replace = Json::array()) {
    // The union of names from both sides, in sorted order, so that attributes present on one side
    // only are visited and the output order is stable. The missing side is read as null below.
    std::set<std::string> names;
    for (const auto& [k, _] : before.items()) names.insert(k);
    for (const auto& [k, _] : after.items()) names.insert(k);
    int hidden = 0;
    for (const auto& k : names) {
      const Json b = before.contains(k) ? before[k] : Json();
      const Json a = after.contains(k) ? after[k] : Json();
      if (Same(a, b) && !HoldsUnknown(a)) {
        // Attributes that were unset before are not counted, so the number tells only of values
        // the reader might want to know are there.
        if (!PlansAsUnset(b)) ++hidden;
        continue;
      }
      const bool forces = Forces(requires_replace, k);
      Diff(k, b, a, Find(block, k), depth, forces);
    }
    if (hidden > 0) {
      Indent(depth);
      out_ << p_.dim << "(" << hidden << " unchanged attribute" << (hidden == 1 ? "" : "s")
           << " hidden)" << p_.reset << "\n";
    }
  }

  // Returns a copy of everything written so far; the stream is not emptied, so a second call would
  // repeat the text.
  std::string Take() { return out_.str(); }
  // Callers write their headings into the same stream as the attributes, so the order of calls is
  // the order of the output.
  std::ostringstream& out() { return out_; }
  // The reference points into this renderer and must not outlive it.
  const Palette& palette() const { return p_; }

 private:
  static const AttributeSchema* Find(const BlockSchema* block, const std::string& name) {
    if (!block) return nullptr;
    auto it = block->attributes.find(name);
    return it == block->attributes.end() ? nullptr : &it->second;
  }
  // Only the first step of each path is compared, so a path such as ["rule", 0, "port"] marks the
  // whole attribute `rule` as forcing the replacement.
  static bool Forces(const Json& requires_replace, const std::string& name) {
    for (const auto& p : requires_replace) {
      if (p.is_array() && !p.empty() && p[0] == name) return true;
    }
    return false;
  }

  void Indent(std::size_t depth) { out_ << std::string(depth * kIndentStep, ' '); }

  // Signs other than '+' and '-' take the colour of a change.
  const char* Colour(char sign) const {
    return sign == '+' ? p_.add : sign == '-' ? p_.remove : p_.change;
  }

  // The mark and the space after it take two columns, and the colour ends before the name, so only
  // the mark itself is coloured.
  void Mark(char sign, std::size_t depth) {
    Indent(depth);
    out_ << Colour(sign) << sign << p_.reset << " ";
  }

  // One attribute shown whole, as added or removed.
  void Value(char sign, const std::string& attribute, const Json& v, const AttributeSchema* attr,
             std::size_t depth) {
    const std::string name = Printable(attribute);
    // Each element of a block list gets its own braces, and its attributes go back through Whole
    // with the block's schema. An empty list prints nothing.
    if (attr && attr->block && v.is_array()) {
      for (const auto& element : v) {
        Mark(sign, depth);
        out_ << name << " {\n";
        Whole(sign, element, attr->block.get(), depth + 1);
        Indent(depth + 1);
        out_ << "}\n";
      }
      return;
    }
    // A sensitive map skips this branch and sensitive multi-line text skips the next one; both
    // reach the last line of the method, where Scalar hides them. Dropping either test would print
    // the value. Map keys are quoted because they are data, not names from the schema.
    if (v.is_object() && !(attr && attr->sensitive)) {
      Mark(sign, depth);
      out_ << name << " = {\n";
      for (const auto& [k, e] : v.items()) {
        Mark(sign, depth + 1);
        out_ << Quote(k) << " = " << Inline(e, nullptr) << "\n";
      }
      Indent(depth + 1);
      out_ << "}\n";
      return;
    }
    if (IsMultiLine(v) && !(attr && attr->sensitive)) {
      Mark(sign, depth);
      out_ << name << " = <<EOT\n";
      // The text is split before it is escaped, so its own line feeds become lines of the output.
      for (const auto& line : Lines(v.get<std::string>())) {
        Indent(depth + 1);
        out_ << Escape(line, EscapeMode::kLayout) << "\n";
      }
      Indent(depth + 1);
      out_ << "EOT\n";
      return;
    }
    Mark(sign, depth);
    // Arrays go through Inline, which knows how to lay out elements and also checks the schema for
    // sensitivity.
    out_ << name << " = " << (v.is_array() ? Inline(v, attr) : Scalar(v, attr)) << "\n";
  }

  // Picks the form for one changed attribute by the first case that fits: a value on one side
  // only, sensitive, set of blocks, list of blocks, plain set, map, multi-line text, and last `old
  // -> new` on one line. The sensitive case must stay ahead of the comparisons after it, because
  // they print both values.
  void Diff(const std::string& attribute, const Json& b, const Json& a, const AttributeSchema* attr,
            std::size_t depth, bool forces) {
    const std::string name = Printable(attribute);
    const char* suffix = forces ? " # forces replacement" : "";
    // Added or removed only when there is no value on one side: false, 0 and
    // a required attribute's empty value are values, so changing them is an
    // update.
    if (Absent(b, attr) && !Absent(a, attr)) {
      Value('+', attribute, a, attr, depth);
      if (forces) Note(depth, suffix);
      return;
    }
    if (!Absent(b, attr) && Absent(a, attr)) {
      Value('-', attribute, b, attr, depth);
      if (forces) Note(depth, suffix);
      return;
    }
    // Says that the attribute changes without showing either value.
    if (attr && attr->sensitive) {
      // A value not known yet is unknown first, whether secret or not.
      Mark('~', depth);
      out_ << name << " = " << (IsUnknown(a) ? "(known after apply)" : Hidden(*attr)) << suffix
           << "\n";
      return;
    }
    // Elements of a block set have no position, so they are matched by equality of the whole
    // element. A mere reordering prints no element, and one edited setting shows the old element
    // removed and the new one added.
    if (attr && attr->block && attr->type == "set" && a.is_array() && b.is_array()) {
      for (const auto& e : b) {
        if (std::find(a.begin(), a.end(), e) == a.end()) {
          // Value expects the attribute's own shape, a list of blocks, so the single element is
          // wrapped in an array.
          Value('-', attribute, Json::array({e}), attr, depth);
        }
      }
      for (const auto& e : a) {
        if (std::find(b.begin(), b.end(), e) == b.end()) {
          Value('+', attribute, Json::array({e}), attr, depth);
        }
      }
      if (forces) Note(depth, suffix);
      return;
    }
    // Lists of blocks are ordered and therefore compared by index. Sets of blocks have to be taken
    // out first, or a reordering would look like a change.
    if (attr && attr->block && a.is_array() && b.is_array()) {
      Blocks(attribute, b, a, *attr, depth, suffix);
      return;
    }
    if (attr && attr->type == "set" && a.is_array() && b.is_array()) {
      return SetDiff(name, b, a, depth, suffix);
    }
    // A map that becomes unknown is not an object on both sides, so it falls through to the last
    // line and reads as the old map, an arrow and "(known after apply)".
    if (a.is_object() && b.is_object()) return MapDiff(name, b, a, depth, suffix);
    // A line feed in either text is enough to choose the line diff, so going from one line to
    // several is shown line by line too.
    if (IsMultiLine(a) || IsMultiLine(b)) {
      if (a.is_string() && b.is_string()) {
        Mark('~', depth);
        out_ << name << " = <<EOT" << suffix << "\n";
        LineDiff(Lines(b.get<std::string>()), Lines(a.get<std::string>()), depth + 1);
        Indent(depth + 1);
        out_ << "EOT\n";
        return;
      }
    }
    Mark('~', depth);
    out_ << name << " = " << Inline(b, attr) << " -> " << Inline(a, attr) << suffix << "\n";
  }

  // A set of plain values: the elements gone, then those added.
  void SetDiff(const std::string& name, const Json& b, const Json& a, std::size_t depth,
               const char* suffix) {
    Mark('~', depth);
    out_ << name << " = [" << suffix << "\n";
    // Elements on both sides are neither shown nor counted. From [1, 2] to [2, 3] the lines are `-
    // 1` and `+ 3`.
    for (const auto& e : b) {
      if (std::find(a.begin(), a.end(), e) == a.end()) {
        Mark('-', depth + 1);
        out_ << Inline(e, nullptr) << "\n";
      }
    }
    for (const auto& e : a) {
      if (std::find(b.begin(), b.end(), e) == b.end()) {
        Mark('+', depth + 1);
        out_ << Inline(e, nullptr) << "\n";
      }
    }
    Indent(depth + 1);
    out_ << "]\n";
  }

  // A map: each key that changed, and how many did not.
  void MapDiff(const std::string& name, const Json& b, const Json& a, std::size_t depth,
               const char* suffix) {
    Mark('~', depth);
    out_ << name << " = {" << suffix << "\n";
    std::set<std::string> keys;
    for (const auto& [k, _] : b.items()) keys.insert(k);
    for (const auto& [k, _] : a.items()) keys.insert(k);
    int hidden = 0;
    // From {x: 1, y: 2} to {x: 1, y: 3, z: 4} this prints y as 2 -> 3 and z as added with 4, then
    // reports 1 unchanged entry hidden. The comparison is plain equality and not Same, so an empty
    // string against a missing key is still a difference.
    for (const auto& k : keys) {
      const Json bv = b.contains(k) ? b[k] : Json();
      const Json av = a.contains(k) ? a[k] : Json();
      // A missing key was read as null above, so a key holding null equals a missing one and
      // counts as unchanged.
      if (bv == av) {
        ++hidden;
        continue;
      }
      if (bv.is_null()) {
        Mark('+', depth + 1);
        out_ << Quote(k) << " = " << Inline(av, nullptr) << "\n";
      } else if (av.is_null()) {
        Mark('-', depth + 1);
        out_ << Quote(k) << " = " << Inline(bv, nullptr) << "\n";
      } else {
        Mark('~', depth + 1);
        out_ << Quote(k) << " = " << Inline(bv, nullptr) << " -> " << Inline(av, nullptr) << "\n";
      }
    }
    if (hidden > 0) {
      Indent(depth + 1);
      out_ << p_.dim << "(" << hidden << " unchanged entr" << (hidden == 1 ? "y" : "ies")
           << " hidden)" << p_.reset << "\n";
    }
    Indent(depth + 1);
    out_ << "}\n";
  }

  // Decides whether Diff shows an addition or removal instead of an update. An unknown value will
  // exist, so it is never absent. A number going from 0 to 5 is therefore shown as `~ n = 0 -> 5`
  // and not as added, while an optional value that plans as unset, such as one Same treats like
  // null, counts as absent.
  static bool Absent(const Json& v, const AttributeSchema* attr) {
    if (IsUnknown(v)) return false;
    if (v.is_null()) return true;
    if (v.is_boolean() || v.is_number() || (attr && attr->required)) return false;
    return PlansAsUnset(v);
  }

  // Used where the change is drawn by Value, which has no parameter for the suffix; the reason
  // then gets a dimmed line of its own, one level deeper.
  void Note(std::size_t depth, const char* text) {
    Indent(depth + 1);
    out_ << p_.dim << text << p_.reset << "\n";
  }

  // Blocks compare element by element, in listing order.
  void Blocks(const std::string& attribute, const Json& b, const Json& a,
              const AttributeSchema& attr, std::size_t depth, const char* suffix) {
    const std::string name = Printable(attribute);
    // Elements are paired by position, so inserting at the front shifts all pairs: from [A, B] to
    // [X, A, B] the output compares A with X and B with A, then adds a B. Pairs that are the same
    // print nothing.
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= b.size()) {
        Value('+', attribute, Json::array({a[i]}), &attr, depth);
      } else if (i >= a.size()) {
        Value('-', attribute, Json::array({b[i]}), &attr, depth);
      } else if (!Same(a[i], b[i]) || HoldsUnknown(a[i])) {
        Mark('~', depth);
        out_ << name << " {" << suffix << "\n";
        // An element that is not an object is replaced by an empty one, since Changed looks
        // members up by name. The replacement paths are not passed on: they start at the outer
        // attribute, whose suffix already stands on the opening line.
        Changed(b[i].is_object() ? b[i] : Json::object(), a[i].is_object() ? a[i] : Json::object(),
                attr.block.get(), depth + 1);
        Indent(depth + 1);
        out_ << "}\n";
      }
    }
  }

  // A line diff by longest common subsequence; texts too large for that are
  // shown as all removed, then all added.
  void LineDiff(const std::vector<std::string>& before, const std::vector<std::string>& after,
                std::size_t depth) {
    const std::size_t n = before.size(), m = after.size();
    // The table below needs about n * m cells, so this bounds memory and time. 2000 lines against
    // 2000 is exactly 4,000,000 and still gets a real diff; 2001 against 2000 does not.
    if (n * m > 4'000'000) {
      for (const auto& l : before) Line('-', l, depth);
      for (const auto& l : after) Line('+', l, depth);
      return;
    }
    // lcs[i][j] is the length of the longest common subsequence of before[i..] and after[j..]. The
    // extra row and column stay 0 for an exhausted side and spare the loops a bounds check.
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
    // Filled from the end because each cell needs its right and lower neighbours. The test
    // decrements after comparing, which lets an unsigned index reach 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t j = m; j-- > 0;) {
        lcs[i][j] =
            before[i] == after[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
      }
    }
    std::size_t i = 0, j = 0;
    // Walks forward, keeping common lines and otherwise stepping to the side with the longer
    // remaining match. Ties go to the addition: for [a] against [b] both neighbours are 0, so `+
    // b` comes before `- a`. When one side is exhausted the rest of the other is written out.
    while (i < n || j < m) {
      if (i < n && j < m && before[i] == after[j]) {
        Line(' ', before[i], depth);
        ++i;
        ++j;
      } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
        Line('+', after[j++], depth);
      } else {
        Line('-', before[i++], depth);
      }
    }
  }

  void Line(char sign, const std::string& raw, std::size_t depth) {
    const std::string text = Escape(raw, EscapeMode::kLayout);
    Indent(depth);
    // Unchanged lines get two spaces in place of the mark so that the text lines up. Marked lines
    // are coloured over their whole length, unlike attributes.
    if (sign == ' ') {
      out_ << "  " << text << "\n";
    } else {
      out_ << Colour(sign) << sign << " " << text << p_.reset << "\n";
    }
  }

  Palette p_;
  std::ostringstream out_;
};

// Attributes with unknown paths replaced by a marker the renderer knows.
Json MarkUnknown(const Json& state, const Json& unknown) {
  Json attrs =
      state.is_object() && state.contains("attributes") ? state["attributes"] : Json::object();
  for (const auto& path : unknown) {
    // Paths that do not lead into the attributes, or that name the attributes as a whole, are
    // ignored.
    if (!path.is_array() || path.size() < 2 || path[0] != "attributes") continue;
    Json* at = &attrs;
    bool ok = true;
    // Follows the path one step at a time: ["attributes", "rule", 0, "port"] goes to `rule`, its
    // first element and that element's `port`, which then becomes the marker. A step that does not
    // fit the value found there, such as an index past the end, abandons the path.
    for (size_t i = 1; i < path.size() && ok; ++i) {
      if (path[i].is_string() && at->is_object()) {
        // Indexing adds a missing member as null, so an unknown attribute that the planned state
        // does not list still gets its marker.
        at = &(*at)[path[i].get<std::string>()];
      } else if (path[i].is_number_integer() && at->is_array() &&
                 path[i].get<size_t>() < at->size()) {
        at = &(*at)[path[i].get<size_t>()];
      } else {
        ok = false;
      }
    }
    if (ok) *at = kUnknownMark;
  }
  return attrs;
}

// Inside a block element being created, the settings that are unknown and
// that the configuration does not write are left out, so that the plan
// shows what the user wrote and not every setting the tenant will fill
// (`plan --json` keeps them). `config` is the configuration at the same
// place; `is_new` says whether `after` is itself a new element.
Json LeaveOutUnwrittenUnknowns(const Json& after, const Json& before, const Json& config,
                               const BlockSchema* block, bool is_new) {
  // Without a schema it is not possible to tell blocks from plain values, so the value is returned
  // whole.
  if (!after.is_object() || block == nullptr) return after;
  Json out = Json::object();
  for (const auto& [k, v] : after.items()) {
    const bool written = config.is_object() && config.contains(k);
    // Callers start with `is_new` false, so unknown attributes of the resource itself are kept;
    // the rule takes effect only inside new block elements.
    if (is_new && IsUnknown(v) && !written) continue;
    auto it = block->attributes.find(k);
    if (it == block->attributes.end() || !it->second.block || !v.is_array()) {
      out[k] = v;
      continue;
    }
    const Json was = before.is_object() ? before.value(k, Json()) : Json();
    const Json wrote = written ? config[k] : Json();
    Json elements = Json::array();
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Everything below a new element is new as well. Otherwise position decides: with one
      // element before and two planned, index 0 is an existing element and index 1 a new one.
      const bool element_is_new = is_new || !was.is_array() || i >= was.size();
      elements.push_back(
          LeaveOutUnwrittenUnknowns(v[i], element_is_new ? Json() : was[i],
                                    wrote.is_array() && i < wrote.size() ? wrote[i] : Json(),
                                    it->second.block.get(), element_is_new));
    }
    out[k] = std::move(elements);
  }
  return out;
}

// The schema of the resource at `address`: its own when its configuration
// derives values from secrets, else its type's.
const BlockSchema* Find(const ProviderSchema& schema, const std::string& type,
                        const std::string& address) {
  auto own = schema.instances.find(address);
  if (own != schema.instances.end()) return &own->second;
  auto it = schema.resources.find(type);
  // Null for a type the schema does not list; the renderer accepts that and prints without hiding.
  return it == schema.resources.end() ? nullptr : &it->second;
}

// The schema of a state entry: a data source's type may share a resource type's name.
const BlockSchema* SchemaOf(const ProviderSchema& schema, const StateResource& entry) {
  if (!entry.IsData()) return Find(schema, entry.type, entry.address);
  auto it = schema.data_sources.find(entry.type);
  return it == schema.data_sources.end() ? nullptr : &it->second;
}

// Steps are joined by dots and paths by commas: [["rule", 0, "port"], ["name"]] gives rule.0.port,
// name.
std::string JoinPaths(const Json& paths) {
  std::string out;
  for (const auto& p : paths) {
    std::string text;
    for (const auto& k : p) {
      if (!text.empty()) text += ".";
      text += k.is_string() ? Printable(k.get<std::string>()) : k.dump();
    }
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// Actions outside these four give an empty text; RenderPlan asks only for entries that passed
// IsChange.
const char* Verb(PlanAction action) {
  switch (action) {
    case PlanAction::kCreate:
      return "will be created";
    case PlanAction::kUpdate:
      return "will be updated in place";
    case PlanAction::kDelete:
      return "will be destroyed";
    case PlanAction::kReplace:
      return "will be replaced";
    default:
      return "";
  }
}

// A missing or null state yields an empty object, so callers can iterate and look up without
// checking. PlanJson uses its own variant, which keeps null to show that a side does not exist.
Json Attributes(const Json& state) {
  return state.is_object() && state.contains("attributes") && state["attributes"].is_object()
             ? state["attributes"]
             : Json::object();
}

// The same shape as `value`, true where the schema marks an attribute
// sensitive; {} when nothing is.
Json SensitiveMarks(const Json& attrs, const BlockSchema* block) {
  Json marks = Json::object();
  if (!block || !attrs.is_object()) return marks;
  for (const auto& [k, v] : attrs.items()) {
    auto it = block->attributes.find(k);
    if (it == block->attributes.end()) continue;
    const AttributeSchema& a = it->second;
    if (a.sensitive) {
      marks[k] = true;
    } else if (a.block && v.is_array()) {
      // An element without sensitive values still gets an empty entry, so that marks and elements
      // share their indexes: the marks of two rules where only the second has a sensitive `key`
      // are [{}, {"key": true}]. If no element has any, the whole array is left out.
      Json elements = Json::array();
      bool any = false;
      for (const auto& e : v) {
        Json m = SensitiveMarks(e, a.block.get());
        any = any || !m.empty();
        elements.push_back(std::move(m));
      }
      if (any) marks[k] = std::move(elements);
    }
  }
  return marks;
}

// `attrs` with each value `marks` flags replaced by "(sensitive)".
Json HideMarked(Json attrs, const Json& marks) {
  // Works on its own copy, so the caller's attributes are unchanged. Nulls stay null, which shows
  // that there is no value to hide.
  if (!attrs.is_object() || !marks.is_object()) return attrs;
  for (const auto& [k, m] : marks.items()) {
    if (!attrs.contains(k) || attrs[k].is_null()) continue;
    if (m == true) {
      attrs[k] = "(sensitive)";
    } else if (m.is_array() && attrs[k].is_array()) {
      for (size_t i = 0; i < m.size() && i < attrs[k].size(); ++i) {
        attrs[k][i] = HideMarked(attrs[k][i], m[i]);
      }
    }
  }
  return attrs;
}

// plan --json's `data`: each configured data source, its values when read
// at plan time, null when it is read during the apply.
Json DataJson(const std::vector<Change>& changes, const ProviderSchema& schema) {
  Json list = Json::array();
  for (const auto& c : changes) {
    if (!c.IsData() || c.action != PlanAction::kRead) continue;
    const bool later = ReadsDuringApply(c);
    auto it = schema.data_sources.find(c.type);
    const Json planned = c.planned;
    // Looking up a member with a default throws in nlohmann::json unless the value is an object,
    // so an entry read at plan time must carry an object in `planned`. For later reads nothing is
    // looked up.
    const Json attributes = later ? Json() : planned.value("attributes", Json::object());
    list.push_back(
        {{"address", c.address},
         {"type", c.type},
         {"name", c.name},
         {"read_during", later ? "apply" : "plan"},
         {"id", later ? Json() : planned.value("id", Json())},
         {"attributes", attributes},
         {"attributes_sensitive",
          SensitiveMarks(attributes, it == schema.data_sources.end() ? nullptr : &it->second)}});
  }
  return list;
}

// The recorded attributes, except that a configured attribute the plug-in's
// plan treats as equal to what the tenant now holds (a difference it
// suppresses, such as the case of a name) takes the tenant's value: the plan
// keeps the tenant's value there, or plans no change at all.
Json AsThePlanSees(const Json& recorded, const Json& now, const std::vector<Change>& changes,
                   const std::string& address) {
  if (!recorded.is_object() || !now.is_object()) return recorded;
  // A resource with no entry in the plan, or with no configuration, is compared by its recorded
  // values as they are.
  auto change = std::find_if(changes.begin(), changes.end(),
                             [&](const Change& c) { return c.address == address; });
  if (change == changes.end() || !change->config.is_object()) return recorded;
  const Json planned = Attributes(change->planned);
  Json out = recorded;
  const Json config = change->config;
  for (const auto& [name, configured] : config.items()) {
    // Only where the record still holds what is configured: a change of
    // the configuration that the tenant already holds is drift all the same.
    if (configured.is_null() || !now.contains(name) || recorded.value(name, Json()) != configured) {
      continue;
    }
    // With "web" recorded and configured, and "WEB" both in the tenant and in the plan, the record
    // takes "WEB" and no drift shows. If the plan would set it back to "web", the recorded value
    // stays and the drift is reported.
    const bool kept = planned.contains(name) && planned[name] == now[name];
    if (change->action == PlanAction::kNoOp || kept) out[name] = now[name];
  }
  return out;
}

// The lines showing how `now` differs from what was recorded; empty when
// the difference is none the plan would show.
std::string DriftLines(const StateResource& was, const StateResource& now,
                       const ProviderSchema& schema, const RenderStyle& style,
                       const std::vector<Change>& changes, const std::string& key) {
  // Works from cheap to costly: raw equality, then equality after adjusting the record to the
  // plan, then an actual rendering whose text decides. RenderDrift prints the lines; DriftChanges
  // only asks whether there are any.
  if (was.attributes == now.attributes) return "";
  const Json now_values = now.attributes.Get();
  const Json recorded = AsThePlanSees(was.attributes.Get(), now_values, changes, key);
  if (Same(recorded, now_values)) return "";
  Renderer changed(style);
  changed.Changed(recorded.is_object() ? recorded : Json::object(),
                  now_values.is_object() ? now_values : Json::object(), SchemaOf(schema, was), 1);
  std::string lines = changed.Take();
  // Only the "unchanged hidden" line: a difference of zero values alone.
  if (lines.find("= ") == std::string::npos && lines.find(" {") == std::string::npos) return "";
  return lines;
}

}  // namespace

RenderStyle StyleFor(bool no_color_option, int fd) {
  // An empty NO_COLOR counts as not set. Even with colour allowed, it is used only if the
  // descriptor is a terminal, so pipes and files get plain text.
  const char* no_color = std::getenv("NO_COLOR");
  const bool disabled = no_color_option || (no_color != nullptr && *no_color != '\0');
  return RenderStyle{!disabled && ::isatty(fd) == 1};
}

PlanCounts CountChanges(const std::vector<Change>& changes) {
  PlanCounts c;
  for (const auto& ch : changes) {
    if (ch.action == PlanAction::kCreate) ++c.add;
    if (ch.action == PlanAction::kUpdate) ++c.change;
    if (ch.action == PlanAction::kDelete) ++c.destroy;
    // A replacement counts on both sides: one create and one replace give 2 to add, 0 to change
    // and 1 to destroy.
    if (ch.action == PlanAction::kReplace) {
      ++c.add;
      ++c.destroy;
    }
  }
  return c;
}

std::string RenderPlan(const std::vector<Change>& changes, const ProviderSchema& schema,
                       const RenderStyle& style, std::size_t moved) {
  Renderer r(style);
  // Both references belong to `r`, so headings written here and attributes written by the renderer
  // end up in one text in the right order.
  const Palette& p = r.palette();
  auto& out = r.out();
  PlanCounts n = CountChanges(changes);
  if (n.add + n.change + n.destroy > 0) {
    out << "Resource actions are marked: " << p.add << "+" << p.reset << " create, " << p.change
        << "~" << p.reset << " update in place, " << p.remove << "-" << p.reset << " destroy, "
        << p.remove << "-" << p.reset << "/" << p.add << "+" << p.reset << " replace.\n\n";
  }
  for (const auto& c : changes) {
    // Handled before the IsChange test, since there are no values to compare yet and only the
    // reason for waiting is shown.
    if (c.IsData() && ReadsDuringApply(c)) {
      const std::string address = Printable(c.address);
      out << p.bold << "# " << address << " will be read during apply" << p.reset << "\n";
      out << "<= " << address << "\n";
      out << "    (its arguments refer to values known after apply)\n\n";
      continue;
    }
    if (!IsChange(c)) continue;
    const BlockSchema* block = Find(schema, c.type, c.address);
    const Json before = Attributes(c.prior);
    // The markers must be set first, because leaving out unwritten unknowns recognises them by the
    // marker. The overall `false` keeps the resource's own unknown attributes, even on a create.
    const Json after = LeaveOutUnwrittenUnknowns(MarkUnknown(c.planned, c.unknown), before,
                                                 c.config, block, false);
    const std::string address = Printable(c.address);
    out << p.bold << "# " << address << " " << Verb(c.action) << p.reset << "\n";
    if (c.action == PlanAction::kCreate) {
      out << p.add << "+" << p.reset << " " << address << "\n";
      // Written here because `after` holds the attributes alone.
      out << "    id = (known after apply)\n";
      r.Whole('+', after, block, 1);
    } else if (c.action == PlanAction::kUpdate) {
      out << p.change << "~" << p.reset << " " << address << "\n";
      r.Changed(before, after, block, 1);
    } else if (c.action == PlanAction::kReplace) {
      out << p.remove << "-" << p.reset << "/" << p.add << "+" << p.reset << " " << address
          << " # forces replacement: " << JoinPaths(c.requires_replace) << "\n";
      // Passing the paths lets Changed flag the single attributes that the heading line lists
      // together.
      r.Changed(before, after, block, 1, c.requires_replace);
    } else if (c.action == PlanAction::kDelete) {
      out << p.remove << "-" << p.reset << " " << address << "\n";
    }
    out << "\n";
  }
  if (n.add + n.change + n.destroy == 0 && moved == 0) {
    out << "No changes. The tenant matches the configuration.\n";
  } else {
    // A move changes the state only, but it is a change to review.
    out << p.bold << "Plan: " << n.add << " to add, " << n.change << " to change, " << n.destroy
        << " to destroy" << (moved ? ", " + std::to_string(moved) + " moved" : "") << "." << p.reset
        << "\n";
  }
  return r.Take();
}

std::string RenderDrift(const State& before, const State& after, const ProviderSchema& schema,
                        const RenderStyle& style, const std::vector<Change>& changes) {
  Renderer r(style);
  const Palette& p = r.palette();
  auto& out = r.out();
  bool any = false;
  // Written just before the first difference, so that without drift the result is an empty string
  // and callers print nothing.
  auto header = [&] {
    if (any) return;
    any = true;
    out << p.bold << "Objects have changed outside of Cairn" << p.reset << "\n\n";
  };
  // Goes by the earlier state, so a resource found only in the later one is not reported. Data
  // sources are included here, unlike in DriftChanges.
  for (const auto& [key, was] : before.resources) {
    auto now = after.resources.find(key);
    const std::string address = Printable(key);
    if (now == after.resources.end()) {
      header();
      out << p.bold << "# " << address << " has been deleted" << p.reset << "\n";
      out << p.remove << "-" << p.reset << " " << address << "\n\n";
      continue;
    }
    const std::string lines = DriftLines(was, now->second, schema, style, changes, key);
    if (lines.empty()) continue;
    header();
    out << p.bold << "# " << address << " has changed" << p.reset << "\n";
    out << p.change << "~" << p.reset << " " << address << "\n" << lines << "\n";
  }
  return r.Take();
}

namespace {

// `value` without the members `shape` lacks, at every depth.
void PruneTo(Json& value, const Json& shape) {
  if (value.is_object() && shape.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (!shape.contains(it.key())) {
        // Erasing invalidates the iterator and returns the next one, so this path must not advance
        // again.
        it = value.erase(it);
        continue;
      }
      PruneTo(it.value(), shape[it.key()]);
      ++it;
    }
  } else if (value.is_array() && shape.is_array()) {
    // Elements are paired by index and none is removed; those beyond the shorter array are left as
    // they are.
    for (std::size_t i = 0; i < value.size() && i < shape.size(); ++i) PruneTo(value[i], shape[i]);
  }
}

}  // namespace

void LeaveOutUnwrittenUnknowns(Json& listed, const std::vector<Change>& changes,
                               const ProviderSchema& schema) {
  if (!listed.is_array()) return;
  for (Json& entry : listed) {
    // Entries without an object under `after`, as when nothing remains of the resource, have
    // nothing to prune.
    if (!entry.is_object() || !entry.contains("after") || !entry["after"].is_object()) continue;
    auto c = std::find_if(changes.begin(), changes.end(), [&](const Change& c) {
      return !c.IsData() && entry.value("address", Json()) == c.address;
    });
    if (c == changes.end()) continue;
    // Builds the same reduced attributes that RenderPlan shows. Only their member names are used:
    // the markers in them never reach the listed JSON.
    const Json shape =
        LeaveOutUnwrittenUnknowns(MarkUnknown(c->planned, c->unknown), Attributes(c->prior),
                                  c->config, Find(schema, c->type, c->address), false);
    PruneTo(entry["after"], shape);
  }
}

std::vector<Change> DriftChanges(const State& before, const State& after,
                                 const ProviderSchema& schema, const std::vector<Change>& changes) {
  std::vector<Change> out;
  for (const auto& [key, was] : before.resources) {
    if (was.IsData()) continue;
    auto now = after.resources.find(key);
    // The empty style gives plain text, which is enough here because only its emptiness matters.
    if (now != after.resources.end() &&
        DriftLines(was, now->second, schema, {}, changes, key).empty()) {
      continue;
    }
    // The drift takes the form of a change: `prior` is what was recorded and `planned` what is
    // there now. A resource that is gone becomes a delete and keeps the default `planned`.
    Change c;
    c.address = key;
    c.type = was.type;
    c.name = was.name;
    c.configured = true;
    c.prior = was.ProtocolState();
    if (now == after.resources.end()) {
      c.action = PlanAction::kDelete;
    } else {
      c.action = PlanAction::kUpdate;
      c.planned = now->second.ProtocolState();
    }
    out.push_back(std::move(c));
  }
  return out;
}

Json PlanJson(const std::vector<Change>& changes, const ProviderSchema& schema) {
  Json list = Json::array();
  for (const auto& c : changes) {
    if (c.IsData()) continue;  // under "data"
    Json after_unknown = Json::array();
    for (const auto& p : c.unknown) {
      // Drops the leading step so that paths are relative to `after`: ["attributes", "rule", 0]
      // becomes ["rule", 0].
      if (p.is_array() && p.size() >= 2 && p[0] == "attributes") {
        after_unknown.push_back(Json(p.begin() + 1, p.end()));
      }
    }
    auto attrs = [](const Json& s) {
      return s.is_object() && s.contains("attributes") ? s["attributes"] : Json();
    };
    const BlockSchema* block = Find(schema, c.type, c.address);
    const Json before = attrs(c.prior);
    const Json after = attrs(c.planned);
    Json before_marks = SensitiveMarks(before, block);
    Json after_marks = SensitiveMarks(after, block);
    // Values derived from the configuration's secrets are hidden here too;
    // only the state file holds them.
    const bool derived = schema.instances.count(c.address) > 0;
    // Braced members are evaluated in order, so HideMarked reads the marks before the last two
    // members move them away; putting those first would leave nothing to hide by. For resources
    // without a schema of their own the values stay, and the marks tell readers which are
    // sensitive.
    list.push_back({{"address", c.address},
                    {"action", ActionText(c.action)},
                    {"before", derived ? HideMarked(before, before_marks) : before},
                    {"after", derived ? HideMarked(after, after_marks) : after},
                    {"after_unknown", after_unknown},
                    {"requires_replace", c.requires_replace},
                    {"before_sensitive", std::move(before_marks)},
                    {"after_sensitive", std::move(after_marks)}});
  }
  PlanCounts n = CountChanges(changes);
  return Json{{"format_version", 1},
              {"changes", list},
              {"data", DataJson(changes, schema)},
              {"summary", {{"add", n.add}, {"change", n.change}, {"destroy", n.destroy}}}};
}

namespace {

// Declared ahead because the two functions call each other for nested blocks.
void StateAttributes(std::ostringstream& out, const Json& attrs, const BlockSchema* block,
                     std::size_t depth);

// One attribute as `show` prints it: a block element by element with its
// attributes a level deeper, as a plan shows them, and nested values over
// lines; secrets hidden at every level.
void StateAttribute(std::ostringstream& out, const std::string& name, const Json& v,
                    const AttributeSchema* attr, std::size_t depth) {
  const std::string indent(depth * kIndentStep, ' ');
  if (attr && attr->sensitive) {
    out << indent << Printable(name) << ": " << Hidden(*attr) << "\n";
    return;
  }
  // An empty block list falls through to the last line and is printed as a plain value, so it does
  // not vanish from the output.
  if (attr && attr->block && v.is_array() && !v.empty()) {
    for (const auto& element : v) {
      if (!element.is_object()) {
        out << indent << Printable(name) << ": " << IndentedValue(element, depth, ": ") << "\n";
        continue;
      }
      out << indent << Printable(name) << " {\n";
      StateAttributes(out, element, attr->block.get(), depth + 1);
      out << indent << "}\n";
    }
    return;
  }
  out << indent << Printable(name) << ": " << IndentedValue(v, depth, ": ") << "\n";
}

void StateAttributes(std::ostringstream& out, const Json& attrs, const BlockSchema* block,
                     std::size_t depth) {
  for (const auto& [k, v] : attrs.items()) {
    // Nulls are dropped before the schema lookup, so a sensitive attribute without a value does
    // not appear as hidden.
    if (v.is_null()) continue;
    const AttributeSchema* attr = nullptr;
    if (block) {
      auto it = block->attributes.find(k);
      if (it != block->attributes.end()) attr = &it->second;
    }
    StateAttribute(out, k, v, attr, depth);
  }
}

}  // namespace

std::string RenderState(const State& state, const ProviderSchema& schema) {
  if (state.resources.empty()) return "No resources in the state.\n";
  std::ostringstream out;
  for (const auto& [address, r] : state.resources) {
    out << "# " << Printable(address) << ":\n";
    out << "    id: " << Quote(r.id) << "\n";
    // Attributes that are not an object leave just the address and id. SchemaOf picks the data
    // source or resource schema, which decides what is hidden.
    if (r.attributes.is_object()) StateAttributes(out, r.attributes, SchemaOf(schema, r), 1);
    out << "\n";
  }
  return out.str();
}

}  // namespace cairn_lite
