// Date-times as the service writes them: RFC 3339 text, read and written
// back without losing the offset or the fraction it carried.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace management::wire {

struct DateTime {
  std::chrono::sys_seconds seconds{};  // the instant, in whole seconds since the epoch (UTC)
  std::int32_t nanoseconds = 0;        // 0 to 999,999,999
  std::int32_t offset_minutes = 0;     // the zone offset the text carried; 0 writes "Z"

  static DateTime FromSystemTime(std::chrono::system_clock::time_point time);
  std::chrono::system_clock::time_point ToSystemTime() const;

  bool operator==(const DateTime&) const = default;
};

// "2006-01-02T15:04:05.123Z": the fraction without trailing zeros (none when
// whole), the offset as "Z" or "+hh:mm".
std::string FormatRfc3339(const DateTime& time);

// Accepts "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)" with a valid
// calendar date; digits of the fraction past the ninth are dropped.
common::StatusOr<DateTime> ParseRfc3339(std::string_view text);

}  // namespace management::wire
