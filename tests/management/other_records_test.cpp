// Wire forms of the records of the remaining families: the members always
// written, date-times as RFC 3339 both ways, and the log code table.
#include <gtest/gtest.h>

#include <string>

#include "management/blacklist.h"
#include "management/date_time.h"
#include "management/grant.h"
#include "management/job.h"
#include "management/log.h"
#include "management/multi_factor.h"
#include "management/prompt.h"
#include "management/stat.h"
#include "management/ticket.h"

namespace management {
namespace {

// Each case compares a whole encoded text, so member order, null against left out, and the closing
// line feed of wire::Encode are all fixed. The factor case goes through String() instead, which
// indents by two spaces and ends without a line feed.
TEST(OtherRecordsWire, MembersAlwaysWrittenAndLeftOut) {
  struct Case {
    const char* what;
    std::string got, want;
  };
  Grant grant;
  grant.ClientID = "c";
  Log log;
  log.Type = "fp";
  Job job;
  // Set to false, not absent: the expected text still holds "upsert":false, so presence decides
  // here and not the value.
  job.Upsert = false;
  // A list that is present but has no elements. It is dropped from the text, unlike the false
  // above.
  job.Users = wire::List<wire::AnyMap>{};
  const Case cases[] = {
      {"grant: user_id null when absent, camel-case client key", wire::Encode(grant),
       "{\"clientID\":\"c\",\"user_id\":null}\n"},
      {"log: every member, null when absent", wire::Encode(log),
       "{\"_id\":null,\"log_id\":null,\"date\":null,\"type\":\"fp\",\"client_id\":null,"
       "\"client_name\":null,\"ip\":null,\"location_info\":null,\"details\":null,"
       "\"user_id\":null}\n"},
      {"daily stat: every member, null when absent", wire::Encode(DailyStat{}),
       "{\"date\":null,\"logins\":null,\"signups\":null,\"leaked_passwords\":null,"
       "\"updated_at\":null,\"created_at\":null}\n"},
      {"job: false sent, empty users left out", wire::Encode(job), "{\"upsert\":false}\n"},
      {"revoked token and prompt: empty texts left out",
       wire::Encode(BlacklistToken{"", "j"}) + wire::Encode(Prompt{}), "{\"jti\":\"j\"}\n{}\n"},
      {"ticket: its own link is a member like any other", wire::Encode(Ticket{.Ticket = "t"}),
       "{\"ticket\":\"t\"}\n"},
      {"factor text form", MultiFactor{.Enabled = false}.String(), "{\n  \"enabled\": false\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(OtherRecordsWire, DateTimesReadAndWriteRfc3339) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: rejected
  };
  const Case cases[] = {
      {"2024-05-01T08:02:00Z", "2024-05-01T08:02:00Z"},
      {"2024-05-01T08:02:00.000Z", "2024-05-01T08:02:00Z"},
      {"2024-05-01t08:02:00.25z", "2024-05-01T08:02:00.25Z"},
      {"2024-05-01T10:02:00.123456789+02:00", "2024-05-01T10:02:00.123456789+02:00"},
      {"2024-05-01T00:30:00.1234567891-05:30", "2024-05-01T00:30:00.123456789-05:30"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-13-01T00:00:00Z", nullptr},
      {"2024-05-01T24:00:00Z", nullptr},
      {"2024-05-01T08:02:00", nullptr},
      {"2024-05-01 08:02:00Z", nullptr},
      {"2024-05-01T08:02:00.Z", nullptr},
      {"2024-05-01T08:02:00+0200", nullptr},
      {"2024-05-01T08:02:00Zjunk", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = wire::ParseRfc3339(c.text);
    // A rejected text has no value to format, so the loop must move on before *parsed is read.
    if (c.written == nullptr) {
      EXPECT_FALSE(parsed.ok()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.status().message();
    EXPECT_EQ(wire::FormatRfc3339(*parsed), c.written);
  }

  // The instant does not depend on the offset it was written with.
  auto utc = wire::ParseRfc3339("2024-05-01T08:02:00Z");
  auto east = wire::ParseRfc3339("2024-05-01T10:02:00+02:00");
  ASSERT_TRUE(utc.ok() && east.ok());
  // 10:02 at +02:00 is 08:02 UTC, so both texts give the same system time.
  EXPECT_EQ(utc->ToSystemTime(), east->ToSystemTime());
  // A system time carries no offset, so the way back is compared with the value that was written
  // in UTC.
  EXPECT_EQ(wire::DateTime::FromSystemTime(utc->ToSystemTime()), *utc);

  // In a record: a text in, the same text out; a number is a type error.
  Log log;
  ASSERT_TRUE(wire::Decode(R"({"date":"2024-05-01T10:02:00.5+02:00"})", log).ok());
  // Only the date is searched for, because Encode also writes the other, absent members of a Log
  // as null.
  EXPECT_NE(wire::Encode(log).find("\"date\":\"2024-05-01T10:02:00.5+02:00\""), std::string::npos);
  // 1714550520 is 2024-05-01T08:02:00Z in Unix seconds. It is refused all the same: the JSON type
  // decides, not whether the number could be a time.
  auto wrong = wire::Decode(R"({"date":1714550520})", log);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message(), "json: cannot unmarshal number into field Log.Date of type date-time");
  auto bad_text = wire::Decode(R"({"date":"yesterday"})", log);
  ASSERT_FALSE(bad_text.ok());
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". What
  // follows the prefix is left open.
  EXPECT_EQ(bad_text.message().rfind("parsing time \"yesterday\" as RFC 3339", 0), 0u);
}

// Codes match by exact case: "fp" has a name while "FP" has none. Unknown, empty and absent types
// all give an empty name rather than an error.
TEST(LogTypeName, NamesEveryCodeOfTheTableAndNothingElse) {
  struct Case {
    std::optional<std::string> type;
    const char* name;
  };
  const Case cases[] = {
      {"fp", "Failed Login (wrong password)"},
      {"s", "Success Login"},
      {"seacft", "Success Exchange (Authorization Code for Access Token)"},
      {"limit_ui", "Too Many Calls to /userinfo"},
      {"api_limit", "Rate Limit On API"},
      {"scoa", "Success Cross Origin Authentication"},
      {"FP", ""},
      {"nope", ""},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Log log;
    log.Type = c.type;
    // value_or only labels a failing case; TypeName itself gets the optional as it is, absent
    // included.
    EXPECT_EQ(log.TypeName(), c.name) << c.type.value_or("(absent)");
  }
}

}  // namespace
}  // namespace management
