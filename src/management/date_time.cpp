/*
 * Converts DateTime to and from RFC 3339 text and the system clock. A DateTime holds a UTC instant
 * and, apart from it, the zone offset: ParseRfc3339 subtracts the offset to reach UTC and
 * FormatRfc3339 adds it back for the wall clock, so the two signs must stay opposite. Parsing
 * moves one Cursor from left to right and stops at the first mismatch with a decode error that
 * quotes the text.
 */
#include "management/date_time.h"

#include <cstdio>
#include <cstdlib>

namespace management::wire {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// A failed match leaves at where it was, so another form can be tried at the same place, as OneOf
// does. The text is only viewed and must outlive the cursor.
struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  // Needs exactly count digits. On failure value may hold a part: "2x" read as two digits leaves
  // 2.
  bool Digits(std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[at + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at += count;
    return true;
  }
  bool Literal(char wanted) {
    if (at >= text.size() || text[at] != wanted) return false;
    ++at;
    return true;
  }
  bool OneOf(char a, char b) { return Literal(a) || Literal(b); }
};

common::Status Invalid(std::string_view text, const char* why) {
  return common::Status::Error(
      "parsing time \"" + std::string(text) + "\" as RFC 3339: " + std::string(why),
      common::ErrorKind::kDecode);
}

}  // namespace

DateTime DateTime::FromSystemTime(std::chrono::system_clock::time_point time) {
  // Floor, not truncation, keeps the fraction from going negative: 0.25 s before the epoch becomes
  // -1 s plus 750,000,000 ns.
  auto whole = std::chrono::floor<std::chrono::seconds>(time);
  DateTime out;
  out.seconds = std::chrono::sys_seconds(whole.time_since_epoch());
  out.nanoseconds = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time - whole).count());
  return out;
}

std::chrono::system_clock::time_point DateTime::ToSystemTime() const {
  // The offset plays no part, as seconds is already UTC. Digits finer than the clock's tick are
  // cut.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          seconds.time_since_epoch() + std::chrono::nanoseconds(nanoseconds)));
}

std::string FormatRfc3339(const DateTime& time) {
  // The wall clock of the zone the time was written in.
  auto local = time.seconds + std::chrono::minutes(time.offset_minutes);
  // Floor keeps the time of day from going negative for dates before 1970.
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss clock{local - day};

  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = text;
  if (time.nanoseconds != 0) {
    // Padded to nine digits so that the place value holds: 5,000,000 gives ".005000000", then
    // ".005". The value isn't zero here, so the trimming stops at a digit.
    std::snprintf(text, sizeof text, ".%09d", static_cast<int>(time.nanoseconds));
    std::string fraction = text;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  // Text read with "+00:00" is therefore written back with "Z".
  if (time.offset_minutes == 0) {
    out += 'Z';
  } else {
    // The sign is written apart, so both parts must be positive: -330 gives "-05:30".
    int minutes = std::abs(time.offset_minutes);
    std::snprintf(text, sizeof text, "%c%02d:%02d", time.offset_minutes < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    out += text;
  }
  return out;
}

common::StatusOr<DateTime> ParseRfc3339(std::string_view text) {
  Cursor in{text};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!in.Digits(4, year) || !in.Literal('-') || !in.Digits(2, month) || !in.Literal('-') ||
      !in.Digits(2, day)) {
    return Invalid(text, "want a date YYYY-MM-DD");
  }
  if (!in.OneOf('T', 't')) return Invalid(text, "want \"T\" between date and time");
  if (!in.Digits(2, hour) || !in.Literal(':') || !in.Digits(2, minute) || !in.Literal(':') ||
      !in.Digits(2, second)) {
    return Invalid(text, "want a time hh:mm:ss");
  }
  std::chrono::year_month_day date{std::chrono::year(year),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // Catches what two digits allow but the calendar doesn't, such as month 13 or 2023-02-29.
  if (!date.ok()) return Invalid(text, "day out of range");
  // Digits yields no negatives, so upper bounds are enough. A leap second, written as 60, is
  // refused.
  if (hour > 23 || minute > 59 || second > 59) return Invalid(text, "time out of range");

  std::int32_t nanoseconds = 0;
  if (in.Literal('.')) {
    std::size_t digits = 0;
    int digit = 0;
    while (in.Digits(1, digit)) {
      // Nine digits are at most 999,999,999, which fits 32 bits; later ones are still read, so
      // that the zone comes next.
      if (digits < 9) nanoseconds = nanoseconds * 10 + digit;
      ++digits;
    }
    if (digits == 0) return Invalid(text, "want digits after \".\"");
    // Scales a short fraction to nanoseconds: ".5" is 5 times ten, eight times over, or
    // 500,000,000.
    for (std::size_t i = digits; i < 9; ++i) nanoseconds *= 10;
  }

  int offset_minutes = 0;
  if (!in.OneOf('Z', 'z')) {
    bool negative = in.Literal('-');
    if (!negative && !in.Literal('+')) return Invalid(text, "want a zone \"Z\" or +hh:mm");
    int offset_hours = 0, offset_rest = 0;
    if (!in.Digits(2, offset_hours) || !in.Literal(':') || !in.Digits(2, offset_rest) ||
        offset_hours > 23 || offset_rest > 59) {
      return Invalid(text, "want a zone offset +hh:mm");
    }
    offset_minutes = (offset_hours * 60 + offset_rest) * (negative ? -1 : 1);
  }
  if (in.at != text.size()) return Invalid(text, "extra text after the zone");

  DateTime out;
  // For example, 10:00 at +02:00 is stored as 08:00 UTC with an offset of 120.
  out.seconds = std::chrono::sys_seconds(sys_days(date).time_since_epoch()) +
                std::chrono::hours(hour) + std::chrono::minutes(minute) +
                std::chrono::seconds(second) - std::chrono::minutes(offset_minutes);
  out.nanoseconds = nanoseconds;
  out.offset_minutes = offset_minutes;
  return out;
}

}  // namespace management::wire
