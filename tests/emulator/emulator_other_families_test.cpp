// What the families outside the resource types refuse, and how the raw
// multipart form of an import is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "multipart_form.h"

namespace {

using test_support::EmulatorTest;
using test_support::HttpAnswer;

// Used both by Form and by the default Content-Type of Upload. The two have to agree, or the
// delimiters in the body would not match the boundary named in the header.
constexpr char kBoundary[] = "b0undary";

// A form as a client writes it; each part is its header lines and its data.
std::string Form(const std::vector<std::pair<std::string, std::string>>& parts) {
  // Text before the first delimiter is not part of any field. It also serves as a marker for
  // checking that the journal kept the raw body.
  std::string body = "preamble is ignored\r\n";
  for (const auto& [headers, data] : parts) {
    // The empty line ends the headers. The CRLF after the data belongs to the delimiter that
    // follows, so it is not part of the value.
    body += std::string("--") + kBoundary + "\r\n" + headers + "\r\n\r\n" + data + "\r\n";
  }
  // The two extra dashes after the boundary mark the end of the form.
  return body + "--" + kBoundary + "--\r\n";
}

// The name goes between the quotes unescaped, so it must not contain a quote or a backslash.
std::pair<std::string, std::string> Field(const std::string& name, const std::string& value) {
  return {"Content-Disposition: form-data; name=\"" + name + "\"", value};
}

// The first string holds two header lines joined by CRLF; Form adds the line ends after the last
// one. The user carries a password so that a test can check that it never comes back.
const std::pair<std::string, std::string> kUsersFile = {
    "Content-Disposition: form-data; name=\"users\"; filename=\"users.json\"\r\n"
    "Content-Type: application/json",
    R"([{"email":"a@example.com","password":"pw"}])"};

class OtherFamiliesTest : public EmulatorTest {
 protected:
  // Sends the body with a Content-Type the caller can choose, so a case can leave out the
  // boundary. Since it goes to the client directly, it supplies the bearer token itself, fetching
  // one only while the client holds none.
  HttpAnswer Upload(const std::string& body,
                    std::string type = std::string("multipart/form-data; boundary=") + kBoundary) {
    if (client_->token.empty()) client_->FetchToken();
    return client_->Send("POST", "/api/v2/jobs/users-imports", body,
                         {"Authorization: Bearer " + client_->token, "Content-Type: " + type});
  }
};

TEST_F(OtherFamiliesTest, ImportReadsTheRawFormAndHidesUserSecrets) {
  HttpAnswer made =
      Upload(Form({Field("connection_id", "con_1"), Field("upsert", "false"), kUsersFile}));
  ASSERT_EQ(made.status, 202) << made.body;
  nlohmann::json job = made.Json();
  EXPECT_EQ(job["type"], "users_import");
  // The form carries the text "false", and the job shows a JSON bool.
  EXPECT_EQ(job["upsert"], false);
  // The user is echoed without its password; the read of the stored job below must not show it
  // either.
  EXPECT_EQ(job["users"], nlohmann::json::parse(R"([{"email":"a@example.com"}])"));

  HttpAnswer read = Api("GET", "jobs/" + job["id"].get<std::string>());
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.Json()["status"], "completed");
  EXPECT_EQ(read.body.find("pw"), std::string::npos);

  // The journal keeps the body and its type as sent.
  auto journal = emulator_->Journal();
  // The GET of the job was the last request, so the upload is the entry before it.
  const auto& upload = journal.at(journal.size() - 2);
  EXPECT_EQ(upload.headers.at("Content-Type"),
            std::string("multipart/form-data; boundary=") + kBoundary);
  // Calling rfind with position 0 tests for a prefix: the preamble is still there, directly
  // followed by the first delimiter.
  EXPECT_EQ(upload.body.rfind("preamble is ignored\r\n--", 0), 0u);
}

TEST_F(OtherFamiliesTest, RefusesWhatTheServiceRefuses) {
  // Each request is wrapped in a function so that it is sent inside the loop, under its own trace,
  // and not while the table is being built.
  struct Case {
    const char* what;
    std::function<HttpAnswer()> send;
    long status;
    std::string message;
  };
  const std::string kPayload = "Payload validation error: ";
  const Case cases[] = {
      {"import as JSON",
       [&] { return Api("POST", "jobs/users-imports", R"({"connection_id":"c"})"); }, 415,
       "Content-Type must be multipart/form-data"},
      {"import without boundary", [&] { return Upload(Form({kUsersFile}), "multipart/form-data"); },
       400, "The multipart form has no boundary"},
      {"import without closing delimiter",
       [&] {
         // Only the closing delimiter ends in two dashes, so rfind finds that one and substr cuts
         // right before it. The parts themselves stay whole, and the missing end alone makes the
         // form malformed.
         std::string body = Form({Field("connection_id", "c"), kUsersFile});
         return Upload(body.substr(0, body.rfind("--" + std::string(kBoundary) + "--")));
       },
       400, "The multipart form is malformed"},
      {"import without users", [&] { return Upload(Form({Field("connection_id", "c")})); }, 400,
       kPayload + "'Missing required property: users'."},
      {"import with a flag that is not a bool",
       [&] {
         // Form values are text, so a flag has to be spelled as a bool: "false" passes in the test
         // above, "yes" does not.
         return Upload(Form({Field("connection_id", "c"), Field("upsert", "yes"), kUsersFile}));
       },
       400, kPayload + "'Invalid type for upsert'."},
      {"import with a field twice",
       [&] {
         // A repeated field is refused instead of letting the first or the last value win.
         return Upload(
             Form({Field("connection_id", "c"), Field("connection_id", "d"), kUsersFile}));
       },
       400, kPayload + "'connection_id' is given more than once."},
      {"import with users that are not an array",
       [&] {
         // Keeps the headers of the normal users file and swaps the data for valid JSON of the
         // wrong shape, so the refusal is about the array and not about parsing.
         return Upload(Form({Field("connection_id", "c"), {kUsersFile.first, "{\"a\":1}"}}));
       },
       400, kPayload + "the users file must hold a JSON array of users."},
      {"factor state that is not a bool",
       [&] { return Api("PUT", "guardian/factors/duo", R"({"enabled":"yes"})"); }, 400,
       kPayload + "'Invalid type for enabled'."},
      {"unknown factor", [&] { return Api("PUT", "guardian/factors/fax", R"({"enabled":true})"); },
       404, "Factor not found"},
      {"SMS templates without both texts",
       [&] {
         return Api("PUT", "guardian/factors/sms/templates", R"({"enrollment_message":"e"})");
       },
       400, kPayload + "'Missing required property: verification_message'."},
      {"daily stats from a date in another form",
       [&] { return Api("GET", "stats/daily?from=2024-05-01"); }, 400,
       "Query validation error: 'from' must be a date written as YYYYMMDD"},
      {"unknown login experience",
       [&] { return Api("PATCH", "prompts", R"({"universal_login_experience":"fancy"})"); }, 400,
       kPayload + "'universal_login_experience' must be one of \"new\" or \"classic\"."},
      {"password change naming a user twice",
       [&] {
         // A user is named either by user_id or by email, so giving both is refused even though
         // each is well formed.
         return Api("POST", "tickets/password-change",
                    R"({"user_id":"u","email":"e@example.com"})");
       },
       400, kPayload + "'user_id' cannot be combined with 'email' or 'connection_id'."},
      {"revoking without a token ID", [&] { return Api("POST", "blacklists/tokens", "{}"); }, 400,
       kPayload + "'Missing required property: jti'."},
      {"branding colour that is not a text",
       [&] { return Api("PATCH", "branding", R"({"colors":{"primary":1}})"); }, 400,
       kPayload + "'Invalid type for primary'."},
      {"export in an unknown format",
       [&] { return Api("POST", "jobs/users-exports", R"({"format":"xml"})"); }, 400,
       kPayload + "'format' must be one of \"csv\" or \"json\"."},
      {"unknown job", [&] { return Api("GET", "jobs/job_nope"); }, 404, "The job does not exist."},
  };
  // Every case is a refusal and none builds on an earlier one, so they can share one emulator in
  // any order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(c.send(), c.status, c.message);
  }
}

TEST(MultipartForm, QuotedParametersAndBoundaries) {
  // The quotes allow a space in the boundary and are not part of the result.
  EXPECT_EQ(ossel_emulator::MultipartBoundary("multipart/form-data; boundary=\"a b\""), "a b");
  EXPECT_EQ(ossel_emulator::MultipartBoundary("multipart/form-data; charset=x"), std::nullopt);
  // After C++ unescaping the header reads name="a\"b", so the backslash must go and the quote
  // stay. The semicolon in "f;1" is inside quotes and must not start a new parameter. The CRLF
  // between the two lines is data, while the one before the closing delimiter is not.
  auto parts = ossel_emulator::ParseMultipartForm(
      "x",
      "--x\r\nContent-Disposition: form-data; name=\"a\\\"b\"; filename=\"f;1\"\r\n\r\n"
      "line1\r\nline2\r\n--x--");
  // The checks below dereference the optional and index the first part, so both must hold before
  // going on.
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "a\"b");
  EXPECT_EQ((*parts)[0].filename, "f;1");
  EXPECT_EQ((*parts)[0].data, "line1\r\nline2");
  // A part without a name is not a form field.
  EXPECT_FALSE(ossel_emulator::ParseMultipartForm(
                   "x", "--x\r\nContent-Disposition: form-data\r\n\r\nv\r\n--x--")
                   .has_value());
}

}  // namespace
