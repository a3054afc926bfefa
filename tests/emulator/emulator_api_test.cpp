// The rules and rules-configs families, paging and bad input, over HTTPS.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Drives the emulator through real requests and checks status codes, bodies and, in one test, the
// number of connections. The fixture supplies the emulator and a client: Api sends to a path below
// the API root, while client_->Send takes the full path and headers for requests that must be
// malformed. Tests build up state step by step, so later checks rely on earlier calls, and several
// count on starting with no rules, as the expected order 1 and total 5 show.
class EmulatorApi : public test_support::EmulatorTest {};

TEST_F(EmulatorApi, RuleRoundTrip) {
  HttpAnswer first = Api("POST", "rules",
                         R"({"name":"first","script":"function(){}"})"
                         "\n");
  ASSERT_EQ(first.status, 201) << first.body;
  json rule = first.Json();
  std::string id = rule["id"];
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(id.rfind("rul_", 0), 0u);
  // Four characters of prefix plus sixteen more.
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(rule["order"], 1);
  EXPECT_EQ(rule["enabled"], true);

  json second = Api("POST", "rules", R"({"name":"second","script":"s","enabled":false})").Json();
  EXPECT_EQ(second["order"], 2);  // next free position
  EXPECT_EQ(second["enabled"], false);
  EXPECT_NE(second["id"], id);

  // A name already in use is a conflict, while a missing member or one of the wrong type is a bad
  // request. In the last body it is the string "1" for order that is wrong, as names with spaces
  // are accepted elsewhere.
  ExpectError(Api("POST", "rules", R"({"name":"first","script":"again"})"), 409);
  ExpectError(Api("POST", "rules", R"({"name":"no script"})"), 400);
  ExpectError(Api("POST", "rules", R"({"script":"no name"})"), 400);
  ExpectError(Api("POST", "rules", R"({"name":"x y","script":"s","order":"1"})"), 400);

  // PATCH merges: only the given member changes.
  HttpAnswer patched = Api("PATCH", "rules/" + id, R"({"enabled":false})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.Json()["enabled"], false);
  EXPECT_EQ(patched.Json()["name"], "first");
  EXPECT_EQ(patched.Json()["script"], "function(){}");
  // Renaming onto another rule's name conflicts just as creating it would.
  ExpectError(Api("PATCH", "rules/" + id, R"({"name":"second"})"), 409);

  HttpAnswer read = Api("GET", "rules/" + id);
  ASSERT_EQ(read.status, 200);
  // Equality with the earlier PATCH answer also shows that the refused rename changed nothing.
  EXPECT_EQ(read.Json(), patched.Json());

  HttpAnswer deleted = Api("DELETE", "rules/" + id, "");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());
  HttpAnswer gone = Api("GET", "rules/" + id);
  ExpectError(gone, 404);
  EXPECT_EQ(gone.Json()["message"], "The rule does not exist.");
  ExpectError(Api("DELETE", "rules/" + id, ""), 404);
}

TEST_F(EmulatorApi, NextOrderAfterTheLargestStaysInRange) {
  // This order is the largest signed 64-bit value, so taking the largest order plus one for the
  // next rule would overflow.
  ASSERT_EQ(
      Api("POST", "rules", R"({"name":"last","script":"s","order":9223372036854775807})").status,
      201);
  HttpAnswer next = Api("POST", "rules", R"({"name":"after","script":"s"})");
  ASSERT_EQ(next.status, 201) << next.body;
  // Only the kind of number is fixed here, not which position the rule gets.
  EXPECT_TRUE(next.Json()["order"].is_number_integer());
}

TEST_F(EmulatorApi, EncodedSegmentsAreIdentifiersNotPaths) {
  // The encoded slash belongs to the key: the path has to be split into segments before decoding,
  // or this would name an item two levels down.
  Api("PUT", "rules-configs/a%2Fb", R"({"value":"slash"})");
  // "%2E%2E" must not climb to /api/v2/ and list; it is the rule id "..".
  HttpAnswer dots = Api("GET", "rules/%2E%2E");
  ExpectError(dots, 404);
  EXPECT_EQ(dots.Json()["message"], "The rule does not exist.");
  // The key is listed in decoded form, and the single entry shows that nothing else was stored.
  EXPECT_EQ(Api("GET", "rules-configs").Json(), json::parse(R"([{"key":"a/b"}])"));
  EXPECT_EQ(Api("DELETE", "rules-configs/a%2Fb", "").status, 204);
}

TEST_F(EmulatorApi, RuleConfigsNeverReturnValuesFromTheList) {
  HttpAnswer put = Api("PUT", "rules-configs/API_KEY",
                       R"({"value":"hunter2"})"
                       "\n");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.Json(), json::parse(R"({"key":"API_KEY","value":"hunter2"})"));
  // PUT answers 200 both when it creates the key and when it replaces the value.
  ASSERT_EQ(Api("PUT", "rules-configs/API_KEY", R"({"value":"changed"})").status, 200);
  HttpAnswer list = Api("GET", "rules-configs");
  EXPECT_EQ(list.Json(), json::parse(R"([{"key":"API_KEY"}])"));
  // Searches the raw text, so neither the old nor the new value may appear anywhere in the answer.
  EXPECT_EQ(list.body.find("hunter2"), std::string::npos);
  EXPECT_EQ(list.body.find("changed"), std::string::npos);

  ExpectError(Api("PUT", "rules-configs/API_KEY", R"({"value":1})"), 400);
  // The body may hold nothing but the value; even a key equal to the one in the path is refused.
  ExpectError(Api("PUT", "rules-configs/API_KEY", R"({"key":"API_KEY","value":"v"})"), 400);
  EXPECT_EQ(Api("DELETE", "rules-configs/API_KEY", "").status, 204);
  ExpectError(Api("DELETE", "rules-configs/API_KEY", ""), 404);
  EXPECT_EQ(Api("GET", "rules-configs").Json(), json::array());
}

TEST_F(EmulatorApi, PagingEnvelopeArithmetic) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(
        Api("POST", "rules", json{{"name", "rule " + std::to_string(i)}, {"script", "s"}}.dump())
            .status,
        201);
  }
  struct Case {
    std::string query;
    // start is page times per_page, limit repeats per_page, and length is the number of items
    // really returned. With 5 rules, page 2 of size 2 starts at 4 and has 1 item; page 5 of size 3
    // starts at 15, past the end, and has none.
    int start, limit, length;
    std::string first_name;
  };
  const Case cases[] = {
      {"per_page=2&page=0&include_totals=true", 0, 2, 2, "rule 0"},
      {"per_page=2&page=2&include_totals=true", 4, 2, 1, "rule 4"},
      {"include_totals=true&per_page=50", 0, 50, 5, "rule 0"},
      {"per_page=3&page=5&include_totals=true", 15, 3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    json page = Api("GET", "rules?" + c.query).Json();
    ASSERT_TRUE(page.is_object()) << page;
    EXPECT_EQ(page["start"], c.start);
    EXPECT_EQ(page["limit"], c.limit);
    EXPECT_EQ(page["length"], c.length);
    // The total counts the whole collection, even for a page past its end.
    EXPECT_EQ(page["total"], 5);
    ASSERT_EQ(page["rules"].size(), static_cast<std::size_t>(c.length));
    if (c.length > 0) {
      EXPECT_EQ(page["rules"][0]["name"], c.first_name);
    }
  }
  // Without include_totals the answer is a plain array. Pages count from 0, so page 1 of size 2
  // begins with "rule 2".
  json bare = Api("GET", "rules?per_page=2&page=1").Json();
  ASSERT_TRUE(bare.is_array());
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0]["name"], "rule 2");
  // Values just outside the limits are refused, not clamped: per_page at 0 and 101, page at -1.
  for (const char* bad : {"per_page=0", "per_page=101", "page=-1", "include_totals=yes"}) {
    SCOPED_TRACE(bad);
    ExpectError(Api("GET", std::string("rules?") + bad), 400);
  }
}

TEST_F(EmulatorApi, BadInputIsAnsweredWithJsonErrors) {
  // The token must be fetched first, since the header below is built from it by hand.
  client_->FetchToken();
  const std::string bearer = "Authorization: Bearer " + client_->token;
  struct Case {
    const char* name;
    std::string method, path, body, content_type;
    long status;
  };
  // An unknown path gives 404, a known path with an unsupported method 405. PUT on rul_x gives 405
  // although no such rule was created, so the method is judged before the item is looked up.
  const Case cases[] = {
      {"malformed json", "POST", "/api/v2/rules", "{\"name\":", "application/json", 400},
      {"array body", "POST", "/api/v2/rules", "[]", "application/json", 400},
      {"form body", "POST", "/api/v2/rules", "name=x", "application/x-www-form-urlencoded", 415},
      {"unknown family", "GET", "/api/v2/nothing-here", "", "application/json", 404},
      {"too deep", "GET", "/api/v2/rules/a/b", "", "application/json", 404},
      {"outside the api", "GET", "/elsewhere", "", "application/json", 404},
      {"wrong method on collection", "DELETE", "/api/v2/rules", "", "application/json", 405},
      {"wrong method on item", "PUT", "/api/v2/rules/rul_x", "{}", "application/json", 405},
      {"get one config", "GET", "/api/v2/rules-configs/k", "", "application/json", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectError(
        client_->Send(c.method, c.path, c.body, {bearer, "Content-Type: " + c.content_type}),
        c.status);
  }
  // The server is still serving normally afterwards.
  EXPECT_EQ(client_->Api("GET", "rules").status, 200);
}

TEST_F(EmulatorApi, GetBodiesDoNotBreakKeepAlive) {
  // Fetching the token before counting keeps any connection it opens out of the comparison.
  client_->FetchToken();
  const int before = emulator_->connections_accepted();
  for (int i = 0; i < 5; ++i) {
    // If the server left this body unread, its bytes would be taken for the start of the next
    // request on the same connection.
    HttpAnswer answer = Api("GET", "rules?include_totals=true", "null\n");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Json()["total"], 0);
  }
  EXPECT_EQ(emulator_->connections_accepted(), before);  // one connection, reused
  std::vector<ossel_emulator::JournalEntry> journal = emulator_->Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().method, "GET");
  // The journal holds the body of the last GET, so it was read and not merely skipped.
  EXPECT_EQ(journal.back().body, "null\n");
}

}  // namespace
