// Parsing JSON files with errors that point at a line and column.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "protocol/protocol.h"

namespace cairn_lite {

using Json = nlohmann::json;

// Deeper input is refused while it is read, so nothing that walks a value
// recursively later can exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = protocol::kMaxNestingDepth;

// Parses a file's text; errors read "LABEL: invalid JSON at line L, column C:
// REASON", "LABEL: nested too deep: ..." and "LABEL: duplicate key "K" in PATH".
common::StatusOr<Json> ParseJsonText(const std::string& text, const std::string& label,
                                     std::size_t max_depth = kMaxJsonDepth);

// Parses one protocol message: JSON of at most `max_depth` levels, duplicate
// keys allowed (the last wins). `filter`, when given, sees the value as it is
// built and may drop parts of it (the library's parser callback).
common::StatusOr<Json> ParseMessage(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                    const Json::parser_callback_t& filter = nullptr);

// The integer member `key` of the object `text` holds, read without
// building the value and without reading past it; nothing when there is none.
std::optional<long long> TopLevelInteger(std::string_view text, const std::string& key);

// Levels of arrays and objects in `value` (a scalar is 0); not recursive.
std::size_t NestingDepth(const Json& value);

// The same for a compact text as CompactJson keeps, without parsing it.
std::size_t NestingDepth(std::string_view compact_text);

// Reads a whole file; a missing file is reported with kind kInvalidArgument
// and the text "LABEL: no such file".
common::StatusOr<std::string> ReadWholeFile(const std::string& path);

// True when `path` does not exist (as opposed to being unreadable).
bool FileIsMissing(const std::string& path);

// A JSON value kept as its compact text and parsed where it is read: a
// resource's values as a tree take several times their text, and a run
// holds thousands of them. Copies share the one text, which never changes:
// the state before a refresh and after it hold each unchanged value once.
class CompactJson {
 public:
  // The empty object.
  CompactJson() = default;
  CompactJson(const Json& value);  // NOLINT(google-explicit-constructor)
  // A braced list reads as it would for Json: {{"name", "a"}} is an object.
  CompactJson(Json::initializer_list_t init) : CompactJson(Json(init)) {}

  // `text` as dump writes it compactly (keys sorted, no spaces); not checked.
  static CompactJson FromCompactText(std::string_view text);

  Json Get() const;
  operator Json() const { return Get(); }  // NOLINT(google-explicit-constructor)
  // The value's compact text (invalid UTF-8 replaced).
  std::string_view text() const {
    return text_ ? std::string_view(text_.get(), size_) : std::string_view("{}");
  }
  bool is_object() const { return !text().empty() && text().front() == '{'; }
  bool is_null() const { return text() == "null"; }

  // Equal values have equal texts: objects keep their keys sorted.
  bool operator==(const CompactJson& other) const {
    return text_ == other.text_ || text() == other.text();
  }
  bool operator==(const Json& other) const { return Get() == other; }

 private:
  // One allocation holds the count of its users and the characters.
  std::shared_ptr<const char[]> text_;  // null: the empty object
  std::size_t size_ = 0;
};

}  // namespace cairn_lite
