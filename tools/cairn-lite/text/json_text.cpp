/*
 * Turns JSON text into values through the library's event interface, so that depth and duplicate
 * keys are checked while the text is read. Parse drives one CheckedBuild over the text and turns
 * what stopped it into an error status. TopLevelInteger runs a smaller handler that builds nothing
 * and stops at one member. CompactJson goes the other way: it dumps a value once, and each Get
 * parses that text again.
 */
#include "text/json_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "common/json_syntax.h"
#include "text/display_text.h"

namespace cairn_lite {

namespace {

// nlohmann reports a byte offset; people want lines and columns.
void LineAndColumn(std::string_view text, size_t byte, size_t& line, size_t& column) {
  line = 1;
  column = 1;
  size_t end = byte == 0 ? 0 : std::min(byte - 1, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
}

// Builds the value and checks its depth and keys in one pass of the
// parser's events (the library's callback parser rescans the parent object
// after every member, which makes large configurations quadratic). The
// first fault stops the pass; what was built is then dropped. A filter
// hears, as the library's callback parser tells it, each key and each value
// once complete (with the depth of its container), and drops a value by
// answering false; start events are not told.
class CheckedBuild : public nlohmann::json_sax<Json> {
 public:
  CheckedBuild(Json& root, size_t max_depth, bool reject_duplicates,
               const Json::parser_callback_t& filter)
      : root_(root),
        max_depth_(max_depth),
        reject_duplicates_(reject_duplicates),
        filter_(filter ? &filter : nullptr) {}

  bool null() override { return Value(Json()); }
  bool boolean(bool b) override { return Value(Json(b)); }
  bool number_integer(number_integer_t n) override { return Value(Json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return Value(Json(n)); }
  bool number_float(number_float_t n, const string_t&) override { return Value(Json(n)); }
  bool string(string_t& s) override { return Value(Json(std::move(s))); }
  bool binary(binary_t& b) override { return Value(Json::binary(std::move(b))); }
  bool start_object(std::size_t) override { return Open(Json::object(), true); }
  bool start_array(std::size_t) override { return Open(Json::array(), false); }
  bool end_object() override { return Close(Json::parse_event_t::object_end); }
  bool end_array() override { return Close(Json::parse_event_t::array_end); }
  bool key(string_t& key) override {
    if (filter_) {
      Json told(key);
      (*filter_)(static_cast<int>(frames_.size()), Json::parse_event_t::key, told);
    }
    Frame& f = frames_.back();
    auto& members = f.value->get_ref<Json::object_t&>();
    // emplace leaves an existing member alone and returns its place. When duplicates are allowed,
    // slot_ then points at the old value and Put overwrites it; when they are not, the message
    // reads it->first, since key may already be moved from.
    auto [it, fresh] = members.emplace(std::move(key), Json());
    if (!fresh && reject_duplicates_) {
      std::string where = Where();
      fault_ = "duplicate key " + Quote(it->first) + (where.empty() ? "" : " in " + where);
      return false;
    }
    // Both point into a map node, which stays put while other members are added. One slot_ serves
    // every level: a nested object overwrites it, but the outer one gets no value before its next
    // key sets it again.
    f.key = &it->first;
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    syntax_error_ = error.what();
    if (const auto* parse = dynamic_cast<const Json::parse_error*>(&error)) {
      error_byte_ = parse->byte;
    }
    return false;
  }

  const std::string& fault() const { return fault_; }
  const std::optional<std::string>& syntax_error() const { return syntax_error_; }
  std::size_t error_byte() const { return error_byte_; }

 private:
  struct Frame {
    Json* value;
    bool object;
    const std::string* key;  // the member being read, in `value`
    size_t index;            // the element being read
  };

  // `v` in its place: the root, the next element, or the member keyed last.
  Json* Put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (!f.object) {
      auto& elements = f.value->get_ref<Json::array_t&>();
      // Growing the array may move its elements, yet no open frame points at them: elements are
      // added only while this array is the innermost open container.
      elements.push_back(std::move(v));
      ++f.index;
      return &elements.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool Open(Json empty, bool object) {
    // Checked before the container is placed: with a limit of 2, "[[[" is refused at the third
    // bracket, when two frames are open. Scalars open no frame, so the deepest level may still
    // hold them.
    if (frames_.size() >= max_depth_) {
      fault_ = "nested too deep: more than " + std::to_string(max_depth_) +
               " levels of arrays and objects";
      return false;
    }
    Json* placed = Put(std::move(empty));
    // An array's index counts the element once it is done.
    if (!frames_.empty() && !frames_.back().object) --frames_.back().index;
    frames_.push_back(Frame{placed, object, nullptr, 0});
    return true;
  }
  bool Value(Json v) {
    Json* placed = Put(std::move(v));
    Told(Json::parse_event_t::value, *placed);
    return true;
  }
  bool Close(Json::parse_event_t event) {
    Json* closed = frames_.back().value;
    // The frame goes first, so that the filter is told the depth of the container around the value
    // and Told finds that container at the back.
    frames_.pop_back();
    // Makes up for the step back in Open. In [1, {...}] the index is 1 while the object is being
    // read, which is what Where prints, and 2 once it is closed.
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    Told(event, *closed);
    return true;
  }
  // Tells the filter of a complete value, and drops it when told to.
  void Told(Json::parse_event_t event, Json& value) {
    if (!filter_ || (*filter_)(static_cast<int>(frames_.size()), event, value)) return;
    if (frames_.empty()) {
      // A dropped root has no container to be taken from, so it is marked discarded and Parse
      // returns it without an error.
      value = Json(Json::value_t::discarded);
      return;
    }
    Frame& f = frames_.back();
    if (!f.object) {
      // The index stays as it is: it counts the elements read, not those kept.
      f.value->get_ref<Json::array_t&>().pop_back();
    } else if (f.key) {
      f.value->get_ref<Json::object_t&>().erase(*f.key);
      f.key = nullptr;
    }
  }

  // The path of the object holding the current key: "resource.t.n.settings.0".
  std::string Where() const {
    std::string out;
    // The innermost frame is left out, since its key is the duplicate itself and not part of the
    // way there. In the outermost object the path is therefore empty, and the message has no "in"
    // part.
    for (size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (!out.empty()) out += ".";
      out += f.object ? Printable(f.key ? *f.key : std::string()) : std::to_string(f.index);
    }
    return out;
  }

  Json& root_;
  size_t max_depth_;
  bool reject_duplicates_;
  const Json::parser_callback_t* filter_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
  std::string fault_;
  std::optional<std::string> syntax_error_;
  std::size_t error_byte_ = 0;
};

common::StatusOr<Json> Parse(std::string_view text, const std::string& label, size_t max_depth,
                             bool reject_duplicates,
                             const Json::parser_callback_t& filter = nullptr) {
  std::string prefix = label.empty() ? "" : label + ": ";
  Json root;
  CheckedBuild build(root, max_depth, reject_duplicates, filter);
  try {
    if (!Json::sax_parse(text, &build)) {
      // A handler that answers false stops the parser without a parse_error call, so a refusal of
      // ours and a syntax error are told apart by which text was set.
      if (!build.fault().empty()) {
        return common::Status::Error(prefix + build.fault(), common::ErrorKind::kInvalidArgument);
      }
      if (build.syntax_error()) {
        size_t line = 0, column = 0;
        LineAndColumn(text, build.error_byte(), line, column);
        return common::Status::Error(prefix + "invalid JSON at line " + std::to_string(line) +
                                         ", column " + std::to_string(column) + ": " +
                                         common::JsonSyntaxKind(*build.syntax_error()),
                                     common::ErrorKind::kInvalidArgument);
      }
      return common::Status::Error(prefix + "invalid JSON: the text cannot be read as JSON",
                                   common::ErrorKind::kInvalidArgument);
    }
    return root;
  } catch (const std::exception&) {
    // The library's text may quote the input; only the fact is passed on.
    return common::Status::Error(prefix + "invalid JSON: the text cannot be read as JSON",
                                 common::ErrorKind::kInvalidArgument);
  }
}

}  // namespace

common::StatusOr<Json> ParseJsonText(const std::string& text, const std::string& label,
                                     size_t max_depth) {
  return Parse(text, label, max_depth, true);
}

common::StatusOr<Json> ParseMessage(std::string_view text, size_t max_depth,
                                    const Json::parser_callback_t& filter) {
  return Parse(text, "", max_depth, false, filter);
}

namespace {

// Stops at the top-level member it looks for.
class TopLevelMember : public nlohmann::json_sax<Json> {
 public:
  explicit TopLevelMember(const std::string& key) : key_(key) {}

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t v) override {
    if (Wanted()) value_ = v;
    return Scalar();
  }
  // The library reports non-negative integers here and negative ones through number_integer. One
  // too large for the signed result leaves value_ empty, and the pass still ends at it.
  bool number_unsigned(number_unsigned_t v) override {
    if (Wanted() && v <= static_cast<number_unsigned_t>(INT64_MAX))
      value_ = static_cast<long long>(v);
    return Scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool string(string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool start_object(std::size_t) override { return Open(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_object() override { return --depth_ > 0; }
  bool end_array() override { return --depth_ > 0; }
  bool key(string_t& key) override {
    // Set anew at each key, so a key of the same name deeper down does not count, and neither does
    // an element of a top-level array.
    at_key_ = depth_ == 1 && key == key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  const std::optional<long long>& value() const { return value_; }

 private:
  bool Wanted() const { return depth_ == 1 && at_key_; }
  // The member's value ends the pass, whatever it is.
  bool Scalar() { return !Wanted(); }
  bool Open() {
    if (Wanted()) return false;
    ++depth_;
    return true;
  }

  const std::string& key_;
  std::size_t depth_ = 0;
  bool at_key_ = false;
  std::optional<long long> value_;
};

}  // namespace

std::optional<long long> TopLevelInteger(std::string_view text, const std::string& key) {
  TopLevelMember member(key);
  try {
    // The result is not looked at, since false is also how a successful search ends. Text after
    // the member goes unread: {"id":7,"x": gives 7 for id, and the first of repeated keys decides.
    Json::sax_parse(text, &member);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return member.value();
}

size_t NestingDepth(const Json& value) {
  size_t deepest = 0;
  // Each entry carries the depth of the container around it. For [1,{"a":[]}] the array enters
  // with 0, the object with 1 and the inner array with 2, which gives 3.
  std::vector<std::pair<const Json*, size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    for (const auto& child : *v) todo.emplace_back(&child, depth);
  }
  return deepest;
}

size_t NestingDepth(std::string_view compact_text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < compact_text.size(); ++i) {
    const char c = compact_text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      // Brackets inside strings do not count: {"a":"[{"} gives 1.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool FileIsMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

common::StatusOr<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Taken before FileIsMissing, whose stat may overwrite errno.
    int err = errno;
    if (FileIsMissing(path)) {
      return common::Status::Error(path + ": no such file", common::ErrorKind::kInvalidArgument);
    }
    return common::Status::Error(path + ": cannot read: " + std::strerror(err));
  }
  // Read straight into the one string: a stream's buffer would hold a
  // second copy of a large state file.
  std::string text;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // The size is only a hint that saves regrowing the string; where the input cannot seek, tellg
  // gives -1 and nothing is reserved.
  if (size > 0) text.reserve(static_cast<std::size_t>(size));
  // Clears what a failed seek has set, or the loop would read nothing.
  in.clear();
  char chunk[1 << 16];
  // A short last read counts as failed, but gcount still tells what it got: 100000 bytes arrive as
  // 65536 and then 34464.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  if (in.bad()) return common::Status::Error(path + ": cannot read");
  return text;
}

// The replace handler is needed because the default one throws on a string that is not valid
// UTF-8.
CompactJson::CompactJson(const Json& value)
    : CompactJson(FromCompactText(value.dump(-1, ' ', false, Json::error_handler_t::replace))) {}

CompactJson CompactJson::FromCompactText(std::string_view text) {
  CompactJson out;
  // The empty object keeps a null text_ and needs no allocation; text() turns it back into "{}".
  if (text == "{}") return out;
  std::shared_ptr<char[]> chars = std::make_shared_for_overwrite<char[]>(text.size());
  std::memcpy(chars.get(), text.data(), text.size());
  out.text_ = std::move(chars);
  out.size_ = text.size();
  return out;
}

Json CompactJson::Get() const {
  // The text was written by dump, so it parses; a failure is no value.
  Json value = Json::parse(text(), nullptr, false);
  return value.is_discarded() ? Json() : value;
}

}  // namespace cairn_lite
