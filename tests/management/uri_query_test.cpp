/*
 * Checks the parts of the client that need no server: escaping path segments, building query
 * strings, adding list defaults, deciding whether another page follows, and turning an error body
 * into a status. Request options are applied in order to one set of query values, so a later
 * option replaces an earlier one with the same key. The defaults rely on that order. Answers are
 * decoded from literal JSON.
 */
#include <gtest/gtest.h>

#include "management/list_options.h"
#include "management/management.h"
#include "management/rule.h"

namespace management {
namespace {

TEST(PathEscape, KeepsTheAllowedSetAndEscapesEverythingElse) {
  struct Case {
    std::string segment, escaped;
  };
  const Case cases[] = {
      {"rul_1", "rul_1"},
      {"auth0|abc", "auth0%7Cabc"},
      {"a/b", "a%2Fb"},
      {"-_.~$&+,:;=@", "-_.~$&+,:;=@"},
      {"a b%?#", "a%20b%25%3F%23"},
      {"\xC3\xA9", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(PathEscape(c.segment), c.escaped) << c.segment;
}

TEST(Query, EncodesSortedKeysAndEscapesValues) {
  EXPECT_EQ(q({}), "");
  // An option that sets nothing still yields "?", while no options at all yield an empty string.
  EXPECT_EQ(q({[](QueryValues&) {}}), "?");
  EXPECT_EQ(q({WithFields({"name", "id"})}), "?fields=name%2Cid&include_fields=true");
  EXPECT_EQ(q({Parameter("q", "a b&c"), Page(2)}), "?page=2&q=a+b%26c");
  EXPECT_EQ(q({PerPage(5), PerPage(9)}), "?per_page=9");
}

TEST(Defaults, PerPageFirstAndTotalsLast) {
  EXPECT_EQ(q(defaults({})), "?include_totals=true&per_page=50");
  // The default page size comes before the caller's options, so 10 replaces 50. Totals come after
  // them, so IncludeTotals(false) has no effect.
  EXPECT_EQ(q(defaults({PerPage(10), IncludeTotals(false)})), "?include_totals=true&per_page=10");
  EXPECT_EQ(q(defaults({Page(3)})), "?include_totals=true&page=3&per_page=50");
}

TEST(Paging, HasNextWhileStartPlusLimitBelowTotal) {
  List page;
  page.Start = 0;
  page.Limit = 50;
  page.Total = 51;
  // 0 + 50 < 51 leaves one more page; with a total of 50 the comparison is 50 < 50 and paging
  // stops.
  EXPECT_TRUE(page.HasNext());
  page.Total = 50;
  EXPECT_FALSE(page.HasNext());
  RuleList rules;
  ASSERT_TRUE(
      wire::Decode(R"({"start":50,"limit":50,"length":1,"total":101,"rules":[{"id":"r"}]})", rules)
          .ok());
  // 50 + 50 = 100 is below 101. The limit counts here, not the length of 1.
  EXPECT_TRUE(rules.HasNext());
  EXPECT_EQ(rules.Rules.at(0).GetID(), "r");
}

TEST(ManagementError, TextAndStatusComeFromTheBody) {
  managementError error;
  ASSERT_TRUE(wire::Decode(R"({"error":"Bad Request","message":"no"})", error).ok());
  auto status = error.ToStatus();
  // The body has no statusCode, so the code stays 0 in both the text and the status.
  EXPECT_EQ(status.message(), "0 Bad Request: no");
  EXPECT_EQ(status.api_status(), 0);
  EXPECT_FALSE(IsNotFound(status));
  EXPECT_TRUE(IsNotFound(NewManagementError(404, "Not Found", "gone")));
  EXPECT_EQ(wire::Encode(managementError{}),
            "{\"statusCode\":0,\"error\":\"\",\"message\":\"\"}\n");
}

}  // namespace
}  // namespace management
