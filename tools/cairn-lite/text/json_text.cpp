#include "text/json_text.h"

#include <sys/stat.h>

#include <cerrno>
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
void LineAndColumn(const std::string& text, size_t byte, size_t& line, size_t& column) {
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
// first fault stops the pass; what was built is then dropped.
class CheckedBuild : public nlohmann::json_sax<Json> {
 public:
  CheckedBuild(Json& root, size_t max_depth, bool reject_duplicates)
      : root_(root), max_depth_(max_depth), reject_duplicates_(reject_duplicates) {}

  bool null() override { return Put(Json()) != nullptr; }
  bool boolean(bool b) override { return Put(Json(b)) != nullptr; }
  bool number_integer(number_integer_t n) override { return Put(Json(n)) != nullptr; }
  bool number_unsigned(number_unsigned_t n) override { return Put(Json(n)) != nullptr; }
  bool number_float(number_float_t n, const string_t&) override { return Put(Json(n)) != nullptr; }
  bool string(string_t& s) override { return Put(Json(std::move(s))) != nullptr; }
  bool binary(binary_t& b) override { return Put(Json::binary(std::move(b))) != nullptr; }
  bool start_object(std::size_t) override { return Open(Json::object(), true); }
  bool start_array(std::size_t) override { return Open(Json::array(), false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& key) override {
    Frame& f = frames_.back();
    auto& members = f.value->get_ref<Json::object_t&>();
    auto [it, fresh] = members.emplace(std::move(key), Json());
    if (!fresh && reject_duplicates_) {
      std::string where = Where();
      fault_ = "duplicate key " + Quote(it->first) + (where.empty() ? "" : " in " + where);
      return false;
    }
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
      elements.push_back(std::move(v));
      ++f.index;
      return &elements.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool Open(Json empty, bool object) {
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
  bool Close() {
    frames_.pop_back();
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }

  // The path of the object holding the current key: "resource.t.n.settings.0".
  std::string Where() const {
    std::string out;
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
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
  std::string fault_;
  std::optional<std::string> syntax_error_;
  std::size_t error_byte_ = 0;
};

common::StatusOr<Json> Parse(const std::string& text, const std::string& label, size_t max_depth,
                             bool reject_duplicates) {
  std::string prefix = label.empty() ? "" : label + ": ";
  Json root;
  CheckedBuild build(root, max_depth, reject_duplicates);
  try {
    if (!Json::sax_parse(text, &build)) {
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

common::StatusOr<Json> ParseMessage(const std::string& text, size_t max_depth) {
  return Parse(text, "", max_depth, false);
}

size_t NestingDepth(const Json& value) {
  size_t deepest = 0;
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

bool FileIsMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

common::StatusOr<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (FileIsMissing(path)) {
      return common::Status::Error(path + ": no such file", common::ErrorKind::kInvalidArgument);
    }
    return common::Status::Error(path + ": cannot read: " + std::strerror(err));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return common::Status::Error(path + ": cannot read");
  return buffer.str();
}

CompactJson::CompactJson(const Json& value)
    : text_(value.dump(-1, ' ', false, Json::error_handler_t::replace)) {}

Json CompactJson::Get() const {
  // The text was written by dump, so it parses; a failure is no value.
  Json value = Json::parse(text_, nullptr, false);
  return value.is_discarded() ? Json() : value;
}

}  // namespace cairn_lite
