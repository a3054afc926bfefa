#include "text/json_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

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

std::string Reason(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: REASON"
  auto colon = what.find(": ");
  if (colon == std::string::npos) return what;
  return what.substr(colon + 2);
}

// Follows the parser's events to know where it is, so that a duplicate key
// can be named with its place. The first fault wins; after it every value
// is discarded.
class ReadChecks {
 public:
  ReadChecks(size_t max_depth, bool reject_duplicates)
      : max_depth_(max_depth), reject_duplicates_(reject_duplicates) {}

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    if (!fault_.empty()) return false;
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        if (static_cast<size_t>(depth) >= max_depth_) {
          fault_ = "nested too deep: more than " + std::to_string(max_depth_) +
                   " levels of arrays and objects";
          return false;
        }
        frames_.push_back(Frame{event == E::object_start, {}, "", 0});
        return true;
      case E::key:
        if (reject_duplicates_ && !frames_.empty()) {
          Frame& f = frames_.back();
          std::string key = parsed.get<std::string>();
          if (!f.keys.insert(key).second) {
            std::string where = Where();
            fault_ = "duplicate key " + Quote(key) + (where.empty() ? "" : " in " + where);
            return false;
          }
          f.key = std::move(key);
        }
        return true;
      case E::object_end:
      case E::array_end:
        if (!frames_.empty()) frames_.pop_back();
        ElementDone();
        return true;
      case E::value:
        ElementDone();
        return true;
    }
    return true;
  }

  const std::string& fault() const { return fault_; }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    size_t index;
  };

  void ElementDone() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  // The path of the object holding the current key: "resource.t.n.settings.0".
  std::string Where() const {
    std::string out;
    for (size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (!out.empty()) out += ".";
      out += f.object ? Printable(f.key) : std::to_string(f.index);
    }
    return out;
  }

  size_t max_depth_;
  bool reject_duplicates_;
  std::vector<Frame> frames_;
  std::string fault_;
};

common::StatusOr<Json> Parse(const std::string& text, const std::string& label, size_t max_depth,
                             bool reject_duplicates) {
  std::string prefix = label.empty() ? "" : label + ": ";
  ReadChecks checks(max_depth, reject_duplicates);
  try {
    Json parsed = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& value) {
      return checks(depth, event, value);
    });
    if (!checks.fault().empty()) {
      return common::Status::Error(prefix + checks.fault(), common::ErrorKind::kInvalidArgument);
    }
    return parsed;
  } catch (const Json::parse_error& e) {
    if (!checks.fault().empty()) {
      return common::Status::Error(prefix + checks.fault(), common::ErrorKind::kInvalidArgument);
    }
    size_t line = 0, column = 0;
    LineAndColumn(text, e.byte, line, column);
    return common::Status::Error(prefix + "invalid JSON at line " + std::to_string(line) +
                                     ", column " + std::to_string(column) + ": " + Reason(e.what()),
                                 common::ErrorKind::kInvalidArgument);
  } catch (const std::exception& e) {
    return common::Status::Error(prefix + "invalid JSON: " + e.what(),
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

}  // namespace cairn_lite
