/*
 * Renders one plan as a single HTML page, built by appending to strings with no input or output of
 * its own. RenderPlanReport writes the head and then calls the section functions in page order;
 * they read the plan's JSON through small accessors that turn a missing or mistyped member into
 * null, an empty text, 0 or false. Each resource change goes through ChangeDetails, whose
 * AttributeTable walks the before and after values side by side, with one path array that grows
 * and shrinks along the way. Fixed fragments are already HTML while plan values are escaped as
 * they are inserted, so each piece must be escaped exactly once.
 */
#include "output/plan_report_html.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "engine/unset_value.h"
#include "text/display_text.h"
#include "text/plan_action.h"

namespace cairn_lite {

namespace {

// Scripts, requests and frames are refused by the page itself; the one
// style element is its own.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; "
    "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

// The class names are shared with the code below: Badge builds "b-" plus the action text, Summary
// passes the "t-" names, and Status and List give "added", "removed", "changed" and "same". A name
// changed on one side only loses its styling silently. The "+" and "-" in front of list items
// exist only here, as generated content, not in the markup. A tile without a colour rule of its
// own, such as "t-moved", keeps the muted border.
constexpr char kStyle[] = R"css(
:root { color-scheme: light; --line: #d0d7de; --muted: #57606a; --create: #1a7f37;
  --update: #9a6700; --replace: #bc4c00; --delete: #cf222e; --read: #0969da; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Helvetica, Arial, sans-serif;
  color: #1f2328; background: #ffffff; }
a { color: #0550ae; }
a:focus-visible, summary:focus-visible { outline: 3px solid #0969da; outline-offset: 2px; }
.skip { position: absolute; left: -999px; top: 0; background: #fff; padding: 6px 10px; }
.skip:focus { left: 8px; }
header, main { max-width: 1200px; margin: 0 auto; padding: 0 20px; }
header { padding-top: 18px; }
h1 { font-size: 24px; margin: 0 0 8px; }
h2 { font-size: 19px; margin: 28px 0 10px; padding-bottom: 4px; border-bottom: 1px solid var(--line); }
h3 { font-size: 16px; margin: 18px 0 8px; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 0; font-size: 14px; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
code, .value { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 13px; }
.summary { display: flex; flex-wrap: wrap; gap: 8px; list-style: none; padding: 0; margin: 16px 0 6px; }
.summary a { display: block; min-width: 104px; padding: 8px 12px; border: 1px solid var(--line);
  border-radius: 8px; text-decoration: none; color: inherit; border-top: 4px solid var(--muted); }
.summary .count { display: block; font-size: 22px; font-weight: 600; }
.summary .t-create a { border-top-color: var(--create); }
.summary .t-update a { border-top-color: var(--update); }
.summary .t-replace a { border-top-color: var(--replace); }
.summary .t-delete a { border-top-color: var(--delete); }
.summary .t-data a { border-top-color: var(--read); }
.totals { margin: 4px 0; color: var(--muted); font-size: 14px; }
.partial, .note { padding: 8px 12px; border-radius: 6px; background: #fff8c5; border: 1px solid #d4a72c; }
.note { background: #f6f8fa; border-color: var(--line); }
details.resource { border: 1px solid var(--line); border-radius: 8px; margin: 8px 0; background: #fff; }
details.resource > summary { cursor: pointer; padding: 8px 12px; font-weight: 600; overflow-wrap: anywhere; }
details.resource[open] > summary { border-bottom: 1px solid var(--line); }
.badge { display: inline-block; min-width: 64px; text-align: center; font-size: 12px; font-weight: 600;
  padding: 1px 8px; margin-right: 8px; border-radius: 12px; color: #fff; background: var(--muted); }
.b-create { background: var(--create); } .b-update { background: var(--update); }
.b-replace { background: var(--replace); } .b-delete { background: var(--delete); }
.b-read { background: var(--read); }
.forced { font-weight: normal; color: var(--replace); }
table { border-collapse: collapse; width: 100%; }
table.attrs { table-layout: fixed; }
table.attrs th, table.attrs td { text-align: left; vertical-align: top; padding: 4px 12px;
  border-top: 1px solid #eaeef2; overflow-wrap: anywhere; }
table.attrs thead th { color: var(--muted); font-weight: 600; font-size: 13px; border-top: 0; }
table.attrs th[scope=row] { font-weight: normal; width: 24%; }
table.attrs col.name { width: 24%; }
table.block { margin: 4px 0 8px; border-left: 3px solid var(--line); }
table.block caption { text-align: left; font-size: 13px; color: var(--muted); padding: 2px 12px; }
td.nest { padding: 0 0 0 16px !important; border-top: 0 !important; }
.value { white-space: pre-wrap; }
tr.added td.after, li.added { background: #dafbe1; }
tr.removed td.before, li.removed { background: #ffebe9; }
tr.changed td.before { background: #ffebe9; } tr.changed td.after { background: #dafbe1; }
ul.list { list-style: none; margin: 0; padding: 0; }
ul.list li { padding: 0 6px; }
ul.list li::before { display: inline-block; width: 1.2em; color: var(--muted); }
li.added::before { content: "+"; } li.removed::before { content: "-"; } li.same::before { content: " "; }
.sensitive, .unknown, .unset { font-style: italic; color: var(--muted); }
.forces { font-size: 12px; color: var(--replace); margin-left: 6px; }
.hidden-note td { color: var(--muted); font-size: 13px; font-style: italic; }
table.outputs th, table.outputs td { text-align: left; padding: 4px 12px; border-top: 1px solid #eaeef2; vertical-align: top; }
figure.graph { margin: 0; overflow: auto; border: 1px solid var(--line); border-radius: 8px; padding: 8px; }
figure.graph svg { max-width: 100%; height: auto; }
footer { max-width: 1200px; margin: 32px auto 24px; padding: 0 20px; color: var(--muted); font-size: 13px; }
@media print {
  body { font-size: 11pt; }
  .skip, nav.sections { display: none; }
  a { color: inherit; text-decoration: none; }
  details.resource, tr, li, figure.graph { break-inside: avoid; }
  h2, h3 { break-after: avoid; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)css";

// HTML escaping comes last, so any markup character left in or put in by the inner step is escaped
// too. The other way round, the inner step would work on entities instead of on the plan's own
// characters.
std::string Text(const std::string& s) { return HtmlEscaped(Escape(s, EscapeMode::kLayout)); }
std::string Name(const std::string& s) { return HtmlEscaped(Printable(s)); }

// These three are finished HTML. They are appended as they are; passed through Text or Name, their
// tags would show up as words on the page.
constexpr char kSensitive[] = "<span class=\"sensitive\">(sensitive)</span>";
constexpr char kUnknown[] = "<span class=\"unknown\">(known after apply)</span>";
constexpr char kNotSet[] = "<span class=\"unset\">(not set)</span>";

// Lets Member and Element return a reference even when there is nothing to refer to, so lookups
// can be chained without checks.
const Json kNull;

// Gives null for a missing key and also when `j` is no object, so walking into a scalar or an
// absent block is harmless. The reference points into `j` and lives only as long as `j` does.
const Json& Member(const Json& j, const std::string& key) {
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

// The counterpart of Member for lists: an index past the end gives null, which lets Blocks run
// over the longer of two lists.
const Json& Element(const Json& j, std::size_t i) {
  return j.is_array() && i < j.size() ? j[i] : kNull;
}

// The type is tested first because get<std::string>() throws on a value that is not a string.
std::string TextOf(const Json& j, const char* key) {
  const Json& v = Member(j, key);
  return v.is_string() ? v.get<std::string>() : "";
}

// Only integers count: 3 gives 3, while 3.0 and "3" both give 0.
long long NumberOf(const Json& j, const char* key) {
  const Json& v = Member(j, key);
  return v.is_number_integer() ? v.get<long long>() : 0;
}

bool FlagOf(const Json& j, const char* key) { return Member(j, key) == true; }

// True only when the mark covers the whole value. An object or list of marks is not equal to true;
// the table then descends and tests the marks of the single members.
bool Sensitive(const Json& marks) { return marks == true; }

// The prefix is the second argument: ["rule", 0, "port"] starts with ["rule"], but not the
// reverse. The size test must come first, since std::equal is given no end for the second range
// and would read past a shorter path. An empty prefix array matches every path.
bool StartsWith(const Json& path, const Json& prefix) {
  if (!path.is_array() || !prefix.is_array() || prefix.size() > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Used for unknown values: when ["rule"] is listed, ["rule", 0, "port"] counts as unknown as well.
bool AnyPrefixOf(const Json& paths, const Json& path) {
  if (!paths.is_array()) return false;
  return std::any_of(paths.begin(), paths.end(),
                     [&](const Json& p) { return StartsWith(path, p); });
}

// The order of the tests decides what is shown. Unknown wins over sensitive, and a null is shown
// as not set even when it is marked sensitive, since there is nothing to hide.
std::string Leaf(const Json& v, const Json& marks, bool unknown) {
  if (unknown) return kUnknown;
  if (Sensitive(marks) && !v.is_null()) return kSensitive;
  if (v.is_null()) return kNotSet;
  if (v.is_string()) return "<span class=\"value\">" + Text(v.get<std::string>()) + "</span>";
  // Numbers, booleans and nested values appear as compact JSON. The replace handler substitutes
  // invalid UTF-8, where the default handler would throw and lose the whole report.
  return "<span class=\"value\">" + Text(v.dump(-1, ' ', false, Json::error_handler_t::replace)) +
         "</span>";
}

// An empty list is not a block list, because nothing tells what its elements would be. Attribute
// therefore asks both sides, and one side with objects is enough.
bool IsBlockList(const Json& v) {
  return v.is_array() && !v.empty() &&
         std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); });
}

bool IsMultiLine(const Json& v) {
  return v.is_string() && v.get<std::string>().find('\n') != std::string::npos;
}

// A value that is no string gives no lines, so a text that is new on one side appears with every
// line added. A final newline makes no extra element: "a\nb\n" gives "a" and "b".
Json LinesOf(const Json& v) {
  Json lines = Json::array();
  if (!v.is_string()) return lines;
  std::istringstream in(v.get<std::string>());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The elements of both lists in order: '-' only before, '+' only after,
// ' ' in both (a longest common subsequence).
std::vector<std::pair<char, const Json*>> ListDiff(const Json& before, const Json& after) {
  // Static because the result holds pointers to elements, not copies. They point into `before` and
  // `after`, so both must outlive the returned list; List uses it up while its arguments are still
  // alive.
  static const Json kEmpty = Json::array();
  const Json& b = before.is_array() ? before : kEmpty;
  const Json& a = after.is_array() ? after : kEmpty;
  const std::size_t n = b.size(), m = a.size();
  std::vector<std::pair<char, const Json*>> out;
  // Too long to match: everything removed, then everything added.
  if (n * m > 4'000'000) {
    for (const Json& e : b) out.emplace_back('-', &e);
    for (const Json& e : a) out.emplace_back('+', &e);
    return out;
  }
  // lcs[i][j] is the length of the longest common subsequence of b from i on and a from j on. The
  // extra row and column stay 0 for an exhausted list. The size limit above bounds this table:
  // 2000 by 2000 elements is exactly 4,000,000 and is still matched.
  std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
  // Filled from the end backwards, since each cell needs its neighbours at i + 1 and j + 1.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[i][j] = b[i] == a[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    // Walks the table from the front. For [a, b] against [b, c], lcs[0][1] is 0 and lcs[1][0] is
    // 1, so "a" goes out as '-'; then "b" matches as ' ', and with the before list used up "c"
    // follows as '+'. On a tie the added element comes first, so [x] against [y] gives '+' y, then
    // '-' x. The i == n test also keeps lcs[i + 1] within the table.
    if (i < n && j < m && b[i] == a[j]) {
      out.emplace_back(' ', &a[j]);
      ++i;
      ++j;
    } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
      out.emplace_back('+', &a[j++]);
    } else {
      out.emplace_back('-', &b[i++]);
    }
  }
  return out;
}

// Which value columns a table has. A creation has no before and a deletion no after, so their
// tables drop that column.
enum class Columns { kBoth, kBeforeOnly, kAfterOnly };

// One change's attribute table, rows nested for blocks and maps.
class AttributeTable {
 public:
  // `after_unknown` and `requires_replace` are kept by reference and must outlive the table; a
  // temporary passed here would dangle.
  AttributeTable(Columns columns, bool only_changed, const Json& after_unknown,
                 const Json& requires_replace)
      : columns_(columns),
        only_changed_(only_changed),
        unknown_(after_unknown),
        replace_(requires_replace) {}

  // Writes one row, or nested table, for each key found on either side. `path` must be an array
  // holding the position of this object; each key is pushed before its attribute is handled and
  // removed after, so the caller gets the path back unchanged. A side that is no object simply
  // adds no keys.
  void Object(const Json& before, const Json& after, const Json& bmarks, const Json& amarks,
              Json& path) {
    std::vector<std::string> keys;
    if (before.is_object()) {
      for (const auto& [k, _] : before.items()) keys.push_back(k);
    }
    if (after.is_object()) {
      for (const auto& [k, _] : after.items()) keys.push_back(k);
    }
    // The keys of both sides were appended one after the other, so a key present in both occurs
    // twice. std::unique only drops neighbours, hence the sort; it also fixes the row order.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string& k : keys) {
      path.push_back(k);
      Attribute(k, Member(before, k), Member(after, k), Member(bmarks, k), Member(amarks, k), path);
      path.erase(path.size() - 1);
    }
  }

  // To be called once, after Object: it appends the note on hidden rows and moves the text out of
  // the table. In a table that shows everything the note is left out.
  std::string Take() {
    if (hidden_ > 0 && only_changed_) {
      out_ += "<tr class=\"hidden-note\"><td colspan=\"" + std::to_string(Span()) + "\">" +
              std::to_string(hidden_) + " unchanged attribute" + (hidden_ == 1 ? "" : "s") +
              " not shown</td></tr>\n";
    }
    return std::move(out_);
  }

  // The name column plus one or two value columns. Cells that stretch over the values use Span() -
  // 1, and the colgroup in ChangeDetails has to agree with it.
  int Span() const { return columns_ == Columns::kBoth ? 3 : 2; }

 private:
  bool Unknown(const Json& path) const { return AnyPrefixOf(unknown_, path); }

  // Nothing to show on either side.
  static bool Unset(const Json& v) { return v.is_null() || (PlansAsUnset(v) && !v.is_boolean()); }

  // Decides how one attribute is shown: not at all, counted as hidden, as nested tables, as a
  // list, or as a plain row. The tests run from the most general to the most specific, and each
  // one relies on those before it having returned.
  void Attribute(const std::string& label, const Json& b, const Json& a, const Json& bm,
                 const Json& am, Json& path) {
    const bool unknown = columns_ != Columns::kBeforeOnly && Unknown(path);
    const Json& shown_b = columns_ == Columns::kAfterOnly ? kNull : b;
    const Json& shown_a = columns_ == Columns::kBeforeOnly ? kNull : a;
    // Unset on both sides is dropped without being counted, so the note on unchanged attributes
    // speaks only of those that hold a value.
    if (!unknown && Unset(shown_b) && Unset(shown_a)) return;
    // An unknown value never counts as the same, since its result may differ from what was
    // recorded. Two different spellings of unset do count as the same, so going from null to a
    // value PlansAsUnset accepts is no change.
    const bool same = !unknown && (b == a || (Unset(b) && Unset(a)));
    if (same && only_changed_) {
      ++hidden_;
      return;
    }
    // A sensitive mark on either side, or an unknown result, keeps the attribute out of the nested
    // and list forms below. It becomes one plain row, and Leaf puts the placeholder in the cell.
    const bool hidden_value = Sensitive(bm) || Sensitive(am) || unknown;
    if (!hidden_value && (IsBlockList(shown_b) || IsBlockList(shown_a))) {
      Blocks(label, shown_b, shown_a, bm, am, path);
      return;
    }
    if (!hidden_value && (shown_b.is_object() || shown_a.is_object())) {
      Nested(label, label, shown_b, shown_a, bm, am, path, Status(shown_b, shown_a));
      return;
    }
    const bool listed = !hidden_value && (shown_b.is_array() || shown_a.is_array());
    // Texts are split into lines only where there are two sides to compare. When creating or
    // deleting, a multi-line text stays whole in its single cell.
    const bool lines = !hidden_value && columns_ == Columns::kBoth && !listed &&
                       (IsMultiLine(shown_b) || IsMultiLine(shown_a));
    if (listed || lines) {
      List(label, listed ? shown_b : LinesOf(shown_b), listed ? shown_a : LinesOf(shown_a), path);
      return;
    }
    out_ +=
        "<tr class=\"" + std::string(Status(shown_b, shown_a, unknown)) + "\">" + Head(label, path);
    if (columns_ != Columns::kAfterOnly)
      out_ += "<td class=\"before\">" + Leaf(b, bm, false) + "</td>";
    if (columns_ != Columns::kBeforeOnly)
      out_ += "<td class=\"after\">" + Leaf(a, am, unknown) + "</td>";
    out_ += "</tr>\n";
  }

  // Gives the CSS class of a row, and for Nested also the word in the caption. In a table with one
  // value column the answer is fixed by the column. Otherwise an unknown result counts as a value:
  // null to unknown is "added", "x" to unknown is "changed", and "x" to null is "removed".
  const char* Status(const Json& b, const Json& a, bool unknown = false) const {
    if (columns_ == Columns::kAfterOnly) return "added";
    if (columns_ == Columns::kBeforeOnly) return "removed";
    if (Unset(b) && (!Unset(a) || unknown)) return "added";
    if (Unset(a) && !unknown) return "removed";
    return "changed";
  }

  std::string Head(const std::string& label, const Json& path) const {
    std::string head = "<th scope=\"row\"><code>" + Name(label) + "</code>";
    // The path has to match in full here, unlike for unknown values: with ["rule", 0, "port"]
    // listed, the row of that port carries the mark, but the row of the block around it does not.
    if (replace_.is_array() &&
        std::find(replace_.begin(), replace_.end(), path) != replace_.end()) {
      head += "<span class=\"forces\">forces replacement</span>";
    }
    return head + "</th>";
  }

  // Blocks are paired by position, not by content. With [A, B, C] before and [B, C] after, #1 is
  // shown as A changed to B, #2 as B changed to C, and #3 as removed, because Element gives null
  // past the end of the shorter list.
  void Blocks(const std::string& label, const Json& b, const Json& a, const Json& bm,
              const Json& am, Json& path) {
    const std::size_t count = std::max(b.is_array() ? b.size() : 0, a.is_array() ? a.size() : 0);
    for (std::size_t i = 0; i < count; ++i) {
      const Json& eb = Element(b, i);
      const Json& ea = Element(a, i);
      // The path carries the index from 0, as the plan's paths do, while the caption counts from
      // 1: index 0 is captioned "#1". A single block gets no number.
      path.push_back(i);
      // An unchanged block adds one to the count, however many attributes it has.
      if (only_changed_ && eb == ea && !Unknown(path)) {
        ++hidden_;
      } else {
        const bool one = count == 1;
        Nested(label, label + (one ? "" : " #" + std::to_string(i + 1)), eb, ea, Element(bm, i),
               Element(am, i), path, Status(eb, ea, Unknown(path)));
      }
      path.erase(path.size() - 1);
    }
  }

  // Puts the rows of a block or map into a table of its own inside one row of this table. `label`
  // names the row, and `caption` may add the block's number.
  void Nested(const std::string& label, const std::string& caption, const Json& b, const Json& a,
              const Json& bm, const Json& am, Json& path, const char* status) {
    // A block that exists on one side only is listed in full, as there is nothing to call
    // unchanged. The inner table keeps its own hidden count and writes its own note, but continues
    // the same path, so unknown and replacement paths still match from the root of the resource.
    AttributeTable inner(columns_, only_changed_ && !b.is_null() && !a.is_null(), unknown_,
                         replace_);
    // The marks are passed on as they are; where they are no object, Member gives null and the
    // attribute counts as not marked.
    inner.Object(b.is_object() ? b : Json::object(), a.is_object() ? a : Json::object(), bm, am,
                 path);
    const std::string rows = inner.Take();
    // The status is added to the caption only where it tells something new: not for "changed", and
    // not in a creation or deletion, where everything has the same status.
    out_ += "<tr class=\"block-row\">" + Head(label, path) + "<td class=\"nest\" colspan=\"" +
            std::to_string(Span() - 1) + "\"><table class=\"attrs block\"><caption>" +
            Name(caption) +
            (std::string(status) == "changed" || columns_ != Columns::kBoth
                 ? ""
                 : " (" + std::string(status) + ")") +
            "</caption>\n" + (rows.empty() ? "<tr><td>(empty)</td></tr>\n" : rows) +
            "</table></td></tr>\n";
  }

  // Shows lists and split texts alike, as one sequence of elements across the value columns. When
  // creating, the before side is null and every element is added; when deleting, every element is
  // removed.
  void List(const std::string& label, const Json& b, const Json& a, const Json& path) {
    std::string items;
    for (const auto& [sign, e] : ListDiff(b, a)) {
      const char* cls = sign == '+' ? "added" : sign == '-' ? "removed" : "same";
      items += std::string("<li class=\"") + cls + "\">" + Leaf(*e, kNull, false) + "</li>";
    }
    if (items.empty()) items = "<li class=\"same\">" + std::string(kNotSet) + "</li>";
    out_ += "<tr class=\"list-row\">" + Head(label, path) + "<td colspan=\"" +
            std::to_string(Span() - 1) + "\"><ul class=\"list\">" + items + "</ul></td></tr>\n";
  }

  Columns columns_;
  bool only_changed_;
  // These two refer to the plan's JSON and are handed on to each nested table. The paths in them
  // start at the resource, not at the nested block.
  const Json& unknown_;
  const Json& replace_;
  std::string out_;
  // Rows left out at this level only; a nested table counts its own.
  int hidden_ = 0;
};

// Covers the four actions Changes groups by; any other gives an empty heading.
const char* ActionHeading(PlanAction action) {
  switch (action) {
    case PlanAction::kCreate:
      return "To create";
    case PlanAction::kUpdate:
      return "To update in place";
    case PlanAction::kReplace:
      return "To replace";
    case PlanAction::kDelete:
      return "To destroy";
    default:
      return "";
  }
}

// The action a change of the plan's JSON names; none for a text no action has.
std::optional<PlanAction> ActionOf(const Json& change) {
  return ParseAction(TextOf(change, "action"));
}

// The action becomes part of a class name and the text is what a reader sees; they differ for
// drift and data reads, such as an update shown as "changed".
std::string Badge(const std::string& action, const std::string& text) {
  return "<span class=\"badge b-" + HtmlEscaped(action) + "\">" + HtmlEscaped(text) + "</span>";
}

// Joins the keys of a path with dots and the paths with commas: [["rule", 0, "port"], ["name"]]
// gives "rule.0.port, name". The result is not HTML yet; the caller escapes it.
std::string PathsText(const Json& paths) {
  std::string out;
  if (!paths.is_array()) return out;
  for (const Json& p : paths) {
    std::string text;
    if (p.is_array()) {
      for (const Json& k : p) {
        text += (text.empty() ? "" : ".") + (k.is_string() ? k.get<std::string>() : k.dump());
      }
    }
    out += (out.empty() ? "" : ", ") + text;
  }
  return out;
}

// One resource's change in a <details>: open, so a reviewer folds what
// has been seen.
std::string ChangeDetails(const Json& change, const std::string& id, const char* before_head,
                          const char* after_head, const std::string& badge_text) {
  const std::string action_text = TextOf(change, "action");
  const std::optional<PlanAction> action = ActionOf(change);
  const std::string address = TextOf(change, "address");
  // An action that cannot be parsed matches neither case and falls back to both columns, so
  // nothing the change holds is dropped for lack of a column.
  const Columns columns = action == PlanAction::kCreate   ? Columns::kAfterOnly
                          : action == PlanAction::kDelete ? Columns::kBeforeOnly
                                                          : Columns::kBoth;
  // Only a comparison leaves unchanged attributes out; a creation or deletion lists all that are
  // set. The table refers into `change`, which lives through this call.
  AttributeTable table(columns, columns == Columns::kBoth, Member(change, "after_unknown"),
                       Member(change, "requires_replace"));
  // Must start as an array, not as null: StartsWith refuses anything else, and the paths in the
  // plan are arrays too.
  Json path = Json::array();
  table.Object(Member(change, "before"), Member(change, "after"),
               Member(change, "before_sensitive"), Member(change, "after_sensitive"), path);
  // `id` and the two column heads go in unescaped. The callers pass literals and numbered ids such
  // as "change-3".
  std::string out = "<details class=\"resource\" open id=\"" + id + "\"><summary>" +
                    Badge(action_text, badge_text) + "<code>" + Name(address) + "</code>";
  if (action == PlanAction::kReplace) {
    out += " <span class=\"forced\">forced by " +
           HtmlEscaped(PathsText(Member(change, "requires_replace"))) + "</span>";
  }
  out += "</summary>\n<table class=\"attrs\"><colgroup><col class=\"name\">";
  out += table.Span() == 3 ? "<col><col>" : "<col>";
  out += "</colgroup><thead><tr><th scope=\"col\">Attribute</th>";
  if (columns != Columns::kAfterOnly)
    out += std::string("<th scope=\"col\">") + before_head + "</th>";
  if (columns != Columns::kBeforeOnly)
    out += std::string("<th scope=\"col\">") + after_head + "</th>";
  out += "</tr></thead><tbody>\n";
  // The id of a new resource is assigned when it is created, so its row is written here ahead of
  // the table's own rows. This is also why an empty table needs no "(no attributes)" row for a
  // creation.
  if (action == PlanAction::kCreate) {
    out += "<tr class=\"added\"><th scope=\"row\"><code>id</code></th><td class=\"after\">" +
           std::string(kUnknown) + "</td></tr>\n";
  }
  const std::string rows = table.Take();
  out +=
      rows.empty() && action != PlanAction::kCreate
          ? "<tr><td colspan=\"" + std::to_string(table.Span()) + "\">(no attributes)</td></tr>\n"
          : rows;
  out += "</tbody></table></details>\n";
  return out;
}

// A change whose action cannot be parsed is counted under no action. Changes relies on the 0 for a
// value that is no list, and skips its loop over the changes.
int CountOf(const Json& changes, PlanAction action) {
  if (!changes.is_array()) return 0;
  return static_cast<int>(std::count_if(changes.begin(), changes.end(),
                                        [&](const Json& c) { return ActionOf(c) == action; }));
}

// `anchor` must be the id of a section that Changes writes. There the action sections are named
// "to-" plus the action's text, so the literals in Summary have to follow ActionText.
std::string Tile(const char* cls, const char* anchor, const std::string& key, int count,
                 const char* label) {
  return std::string("<li class=\"") + cls + "\"><a href=\"#" + anchor +
         "\"><span class=\"count\" data-count=\"" + key + "\">" + std::to_string(count) +
         "</span>" + label + "</a></li>\n";
}

std::string Header(const PlanReport& r) {
  std::string out = "<header>\n<h1>Plan report</h1>\n<dl class=\"facts\">\n";
  // `html` is inserted as given, so each call below escapes its value itself or passes fixed text
  // or a number.
  auto fact = [&](const char* name, const std::string& html) {
    out += std::string("<dt>") + name + "</dt><dd>" + html + "</dd>\n";
  };
  fact("Plan file", "<code>" + Name(r.plan_file) + "</code>");
  fact("Configuration digest", "<code>" + Name(r.config_digest) + "</code>");
  fact("State lineage",
       r.lineage.empty() ? std::string("(new state)") : "<code>" + Name(r.lineage) + "</code>");
  fact("State serial", std::to_string(r.serial));
  std::string targets;
  for (const std::string& t : r.targets) targets += (targets.empty() ? "" : ", ") + Name(t);
  fact("Targets", targets.empty() ? std::string("all resources") : "<code>" + targets + "</code>");
  fact("Made at", r.created_at.empty() ? std::string("(not recorded)") : Name(r.created_at));
  fact("Made with", r.made_by.empty() ? std::string("(not recorded)") : Name(r.made_by));
  return out + "</dl>\n</header>\n";
}

std::string Summary(const PlanReport& r) {
  const Json& changes = Member(r.plan, "changes");
  const Json& moved = Member(r.plan, "moved");
  const Json& data = Member(r.plan, "data");
  // The tiles count the listed changes by action, while the totals line further down takes its
  // numbers from the plan's own summary. They differ by design: with two creations and one
  // replacement the tiles show 2 and 1, and the line says 3 to add and 1 to destroy.
  const int create = CountOf(changes, PlanAction::kCreate),
            update = CountOf(changes, PlanAction::kUpdate),
            replace = CountOf(changes, PlanAction::kReplace),
            destroy = CountOf(changes, PlanAction::kDelete);
  std::string out = "<section aria-labelledby=\"summary-heading\">\n";
  out += "<h2 id=\"summary-heading\">Summary</h2>\n";
  if (!r.targets.empty()) {
    std::string names;
    for (const std::string& t : r.targets) names += (names.empty() ? "" : ", ") + Name(t);
    out += "<p class=\"partial\" role=\"note\"><strong>This plan is partial</strong> (--target " +
           names +
           "): only those resources and what they need; other changes are neither shown nor "
           "applied.</p>\n";
  }
  out += "<ul class=\"summary\">\n";
  out += Tile("t-create", "to-create", ActionText(PlanAction::kCreate), create, " to add");
  out += Tile("t-update", "to-update", ActionText(PlanAction::kUpdate), update, " to change");
  out += Tile("t-replace", "to-replace", ActionText(PlanAction::kReplace), replace, " to replace");
  out += Tile("t-delete", "to-delete", ActionText(PlanAction::kDelete), destroy, " to destroy");
  out += Tile("t-moved", "moved", "moved", moved.is_array() ? static_cast<int>(moved.size()) : 0,
              " moved");
  out += Tile("t-data", "data", "data", data.is_array() ? static_cast<int>(data.size()) : 0,
              " data read");
  out += "</ul>\n";
  const Json& s = Member(r.plan, "summary");
  // Renames alone are enough to give a totals line instead of "No changes". Data reads are not
  // considered, since they change nothing in the tenant.
  if (create + update + replace + destroy == 0 && (!moved.is_array() || moved.empty())) {
    out += "<p class=\"totals\">No changes. The tenant matches the configuration.</p>\n";
  } else {
    out += "<p class=\"totals\" id=\"plan-totals\">Plan: " + std::to_string(NumberOf(s, "add")) +
           " to add, " + std::to_string(NumberOf(s, "change")) + " to change, " +
           std::to_string(NumberOf(s, "destroy")) +
           " to destroy, as the terminal counts them (a replacement adds one and destroys "
           "one).</p>\n";
  }
  return out + "</section>\n";
}

std::string Drift(const PlanReport& r) {
  std::string out = "<section id=\"drift\" aria-labelledby=\"drift-heading\">\n";
  out += "<h2 id=\"drift-heading\">Changed outside of Cairn</h2>\n";
  if (!r.drift.is_array() || r.drift.empty()) {
    return out + "<p>The refresh found nothing changed in the tenant.</p>\n</section>\n";
  }
  out +=
      "<p>The refresh before this plan found these objects changed in the tenant since the "
      "state recorded them.</p>\n";
  int n = 0;
  for (const Json& c : r.drift) {
    // A copy, because the action is rewritten before rendering: a deletion stays one and gets the
    // before column only, and anything else is shown as an update with both columns.
    Json shown = c;
    const bool gone = ActionOf(c) == PlanAction::kDelete;
    shown["action"] = ActionText(gone ? PlanAction::kDelete : PlanAction::kUpdate);
    // The "drift-" prefix keeps these ids apart from the "change-" ids, since the same resource
    // can appear in both sections and an id must be unique in the page.
    out += ChangeDetails(shown, "drift-" + std::to_string(++n), "Recorded", "In the tenant",
                         gone ? "deleted" : "changed");
  }
  return out + "</section>\n";
}

// Groups the changes by action in a fixed order, keeping the plan's order within each group.
// Groups without changes are left out, while the moved and data sections are written even when
// empty.
std::string Changes(const PlanReport& r) {
  const Json& changes = Member(r.plan, "changes");
  std::string out = "<section id=\"changes\" aria-labelledby=\"changes-heading\">\n";
  out += "<h2 id=\"changes-heading\">Changes</h2>\n";
  bool any = false;
  // Counts on across the groups and is not reset for each action, so that no two changes share an
  // id.
  int n = 0;
  for (PlanAction action :
       {PlanAction::kCreate, PlanAction::kUpdate, PlanAction::kReplace, PlanAction::kDelete}) {
    const int count = CountOf(changes, action);
    if (count == 0) continue;
    any = true;
    const std::string text = ActionText(action);
    out += "<section id=\"to-" + text + "\">\n<h3>" + ActionHeading(action) + " (" +
           std::to_string(count) + ")</h3>\n";
    for (const Json& c : changes) {
      if (ActionOf(c) != action) continue;
      out += ChangeDetails(c, "change-" + std::to_string(++n), "Before", "After", text);
    }
    out += "</section>\n";
  }
  if (!any) out += "<p>No resource changes.</p>\n";
  const Json& moved = Member(r.plan, "moved");
  out += "<section id=\"moved\">\n<h3>Moved (" +
         std::to_string(moved.is_array() ? moved.size() : 0) + ")</h3>\n";
  if (moved.is_array() && !moved.empty()) {
    out += "<ul>\n";
    for (const Json& m : moved) {
      out += "<li><code>" + Name(TextOf(m, "from")) + "</code> has moved to <code>" +
             Name(TextOf(m, "to")) + "</code></li>\n";
    }
    out += "</ul>\n";
  } else {
    out += "<p>Nothing is moved.</p>\n";
  }
  out += "</section>\n";
  const Json& data = Member(r.plan, "data");
  out += "<section id=\"data\">\n<h3>Data read (" +
         std::to_string(data.is_array() ? data.size() : 0) + ")</h3>\n";
  if (data.is_array() && !data.empty()) {
    out += "<ul>\n";
    for (const Json& d : data) {
      // Anything but "apply" counts as read at plan time, including an entry without the member.
      const bool later = TextOf(d, "read_during") == "apply";
      out += "<li>" + Badge(ActionText(PlanAction::kRead), later ? "during apply" : "at plan") +
             "<code>" + Name(TextOf(d, "address")) + "</code>" +
             (later ? " (its arguments refer to values known after apply)" : "") + "</li>\n";
    }
    out += "</ul>\n";
  } else {
    out += "<p>No data source is read.</p>\n";
  }
  return out + "</section>\n</section>\n";
}

std::string Outputs(const PlanReport& r) {
  const Json& outputs = Member(r.plan, "output_changes");
  std::string out = "<section id=\"outputs\" aria-labelledby=\"outputs-heading\">\n";
  out += "<h2 id=\"outputs-heading\">Output changes</h2>\n";
  if (!outputs.is_object() || outputs.empty())
    return out + "<p>No output changes.</p>\n</section>\n";
  out +=
      "<table class=\"outputs\"><thead><tr><th scope=\"col\">Output</th><th "
      "scope=\"col\">Action</th><th scope=\"col\">Before</th><th "
      "scope=\"col\">After</th></tr></thead><tbody>\n";
  for (const auto& [name, o] : outputs.items()) {
    const std::string action_text = TextOf(o, "action");
    const std::optional<PlanAction> action = ActionOf(o);
    const bool sensitive = FlagOf(o, "sensitive");
    const std::string before =
        action == PlanAction::kCreate ? kNotSet : Leaf(Member(o, "before"), kNull, false);
    // Stays "(not set)" for an output that is deleted, whatever its other members say.
    std::string after = kNotSet;
    if (action != PlanAction::kDelete) {
      // The same precedence as in Leaf: an output that is both unknown and sensitive is shown as
      // known after apply.
      after = FlagOf(o, "after_unknown") ? kUnknown
              : sensitive                ? kSensitive
                                         : Leaf(Member(o, "after"), kNull, false);
    }
    out += "<tr><th scope=\"row\"><code>" + Name(name) + "</code></th><td>" +
           Badge(action_text, action_text) + "</td><td>" + before + "</td><td>" + after +
           "</td></tr>\n";
  }
  return out + "</tbody></table>\n</section>\n";
}

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char can hold for bytes outside ASCII.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Graphviz's SVG as an element of the page: from <svg> on, its comments
// (which repeat the names) left out; anything active refused.
std::string InlineSvg(const std::string& svg) {
  // Starting at the element drops the XML declaration and the doctype, which have no place inside
  // an HTML body. An empty result means the graph cannot be shown, and Graph then writes a note
  // instead.
  const auto start = svg.find("<svg");
  if (start == std::string::npos) return "";
  std::string out;
  for (std::size_t at = start; at < svg.size();) {
    const auto comment = svg.find("<!--", at);
    if (comment == std::string::npos) {
      out.append(svg, at, std::string::npos);
      break;
    }
    // Copies the stretch before each comment and continues after its end: "<svg>A<!--x-->B"
    // becomes "<svg>AB". A comment that is never closed gives up on the whole graph, as the rest
    // of the text could not be told from the comment.
    out.append(svg, at, comment - at);
    const auto end = svg.find("-->", comment + 4);
    if (end == std::string::npos) return "";
    at = end + 3;
  }
  // The lower-case copy is only for searching; the text that is returned keeps its case, which
  // matters for SVG names such as viewBox.
  const std::string lower = Lower(out);
  for (const char* active : {"<script", "<foreignobject", "javascript:", "<iframe", "<object"}) {
    if (lower.find(active) != std::string::npos) return "";
  }
  // The copy began at "<svg" and a comment can only start after it, so the first four characters
  // are the tag's start. Replacing them adds the role and label while the tag's own attributes
  // follow unchanged.
  return out.replace(0, 4, "<svg role=\"img\" aria-label=\"Dependency graph\"");
}

std::string Graph(const PlanReport& r) {
  std::string out = "<section id=\"graph\" aria-labelledby=\"graph-heading\">\n";
  out += "<h2 id=\"graph-heading\">Dependency graph</h2>\n";
  const std::string svg = r.graph_svg.empty() ? "" : InlineSvg(r.graph_svg);
  if (svg.empty()) {
    // The caller's note takes precedence and the fixed text covers a drawing that InlineSvg turned
    // down. A full stop is added after it, so a note should come without one.
    const std::string note =
        !r.graph_note.empty() ? r.graph_note : "Graphviz's SVG could not be shown in the page";
    return out + "<p class=\"note\" role=\"note\">No graph: " + Text(note) + ".</p>\n</section>\n";
  }
  return out +
         "<p>An arrow runs from what is needed to what needs it; a dashed one is a depends_on. "
         "Colours are the planned actions; nodes without change are dimmed.</p>\n"
         "<figure class=\"graph\">" +
         svg + "</figure>\n</section>\n";
}

}  // namespace

// Escapes both kinds of quotes as well, so the result fits in element text and in quoted
// attributes. It is not idempotent: "<" becomes "&lt;", and a second pass would make that
// "&amp;lt;". All other bytes are copied as they are, which leaves UTF-8 sequences intact.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RenderPlanReport(const PlanReport& r) {
  // The policy has to stand in the head before the style element, since a policy given in a meta
  // element does not apply to content that precedes it.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
      std::string(kContentSecurityPolicy) +
      "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Plan report: " +
      Name(r.plan_file) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  out += "<a class=\"skip\" href=\"#changes\">Skip to the changes</a>\n";
  out += Header(r);
  // The links rely on the ids "drift", "changes", "outputs" and "graph". Each of those sections is
  // written even when it has nothing to show, so the links, and the skip link above, have a target
  // in every report.
  out +=
      "<main>\n<nav class=\"sections\" aria-label=\"Sections\"><p><a href=\"#drift\">Changed "
      "outside of Cairn</a> · <a href=\"#changes\">Changes</a> · <a href=\"#outputs\">Output "
      "changes</a> · <a href=\"#graph\">Dependency graph</a></p></nav>\n";
  out += Summary(r);
  out += Drift(r);
  out += Changes(r);
  out += Outputs(r);
  out += Graph(r);
  out +=
      "</main>\n<footer>Sensitive values are shown as (sensitive), values known only after "
      "apply as (known after apply). Each resource folds open and shut with its "
      "heading.</footer>\n</body>\n</html>\n";
  return out;
}

}  // namespace cairn_lite
