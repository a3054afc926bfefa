/*
 * Reads files and parses JSON, turning failures into Status errors. For a parse error,
 * LineAndColumn converts the parser's byte offset and Reason cuts the parser's own prefix, so the
 * position is given once, after the label.
 */
#include "json_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

}  // namespace

common::StatusOr<Json> ParseJsonText(const std::string& text, const std::string& label) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    size_t line = 0, column = 0;
    LineAndColumn(text, e.byte, line, column);
    return common::Status::Error(label + ": invalid JSON at line " + std::to_string(line) +
                                     ", column " + std::to_string(column) + ": " + Reason(e.what()),
                                 common::ErrorKind::kInvalidArgument);
  } catch (const std::exception& e) {
    return common::Status::Error(label + ": invalid JSON: " + e.what(),
                                 common::ErrorKind::kInvalidArgument);
  }
}

bool FileIsMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

common::StatusOr<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved first, since the stat call in FileIsMissing may overwrite errno.
    int err = errno;
    if (FileIsMissing(path)) {
      return common::Status::Error(path + ": no such file", common::ErrorKind::kInvalidArgument);
    }
    return common::Status::Error(path + ": cannot read: " + std::strerror(err));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets failbit on buffer, not on in, and so yields an empty text.
  if (in.bad()) return common::Status::Error(path + ": cannot read");
  return buffer.str();
}

}  // namespace cairn_lite
