// The values of options that take a number or a duration, each checked
// by one rule whichever way it is given, and of the variables that stand
// for options.
#include <string>

#include "commands/commands.h"
#include "text/display_text.h"

namespace cairn_lite {

common::StatusOr<long long> PluginTimeoutSeconds(const std::string& source,
                                                 const std::string& text) {
  // Digits only: no sign, no blanks, no exponent; the bound keeps the limit
  // within what the clock can add.
  constexpr long long kMaxSeconds = 1'000'000'000;
  long long seconds = 0;
  bool valid = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') {
      valid = false;
    } else if (seconds <= kMaxSeconds) {
      seconds = seconds * 10 + (c - '0');
    }
  }
  if (!valid || seconds > kMaxSeconds) {
    return common::Status::Error(source + " must be a whole number of seconds from 0 to " +
                                 std::to_string(kMaxSeconds) + " (0: no limit), got " +
                                 Quote(text));
  }
  return seconds;
}

common::StatusOr<long long> LockTimeoutMs(const std::string& text) {
  constexpr long long kMaxMs = 24LL * 3600 * 1000;
  size_t digits = 0;
  long long n = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && n <= kMaxMs) {
    n = n * 10 + (text[digits++] - '0');
  }
  const std::string unit = text.substr(digits);
  long long ms = -1;
  if (digits > 0 && n <= kMaxMs) {
    if (unit == "ms") ms = n;
    if (unit == "s") ms = n * 1000;
    if (unit == "m") ms = n * 60 * 1000;
    if (unit.empty() && n == 0) ms = 0;
  }
  if (ms < 0 || ms > kMaxMs) {
    return common::Status::Error(
        "--lock-timeout takes a duration such as 30s, 2m or 500ms (0: refuse at once, at most "
        "24 hours), got " +
        Quote(text));
  }
  return ms;
}

common::StatusOr<bool> RefreshOneByOne(const char* value) {
  const std::string text = value == nullptr ? "" : value;
  if (text.empty() || text == "batch") return false;
  if (text == "single") return true;
  return common::Status::Error(
      "CAIRN_REFRESH must be \"batch\" (the default: each type read in one batch) or "
      "\"single\" (each resource read alone), got " +
      Quote(text));
}

}  // namespace cairn_lite
