// Every operation of the families no resource type uses yet, against the
// emulator's own answers: what went on the wire, and what came back decoded.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "management/blacklist.h"
#include "management/branding.h"
#include "management/grant.h"
#include "management/job.h"
#include "management/log.h"
#include "management/management.h"
#include "management/multi_factor.h"
#include "management/prompt.h"
#include "management/stat.h"
#include "management/ticket.h"

namespace management {
namespace {

using ossel_emulator::JournalEntry;
using test_support::EmulatorTest;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse marks the test as failed and yields a default time.
wire::DateTime Time(const char* text) {
  auto parsed = wire::ParseRfc3339(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : wire::DateTime{};
}

// Gives each test a connected client in api_. If the connection fails, the ASSERT in SetUp is
// fatal and the test body does not run.
class OtherEndpointsTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    api_ = Connect();
    ASSERT_NE(api_, nullptr);
  }

  // The one API request an operation made.
  JournalEntry OnlyRequest() {
    // The prefix leaves out requests outside the API. Two requests are reported as a failure and
    // the last is returned; with none, a default entry comes back, so the caller's comparisons
    // fail without reading past an empty journal.
    auto journal = JournalFor("/api/v2/");
    EXPECT_EQ(journal.size(), 1u);
    return journal.empty() ? JournalEntry{} : journal.back();
  }

  std::shared_ptr<Management> api_;
};

// The cases share one emulator and run in table order, so many reads check what an earlier write
// stored. Moving or removing a write breaks the reads that follow it.
TEST_F(OtherEndpointsTest, EveryOperationSendsItsRequestAndDecodesTheAnswer) {
  // One operation with the request it must produce. The call itself checks the decoded answer; the
  // loop at the end checks what was sent.
  struct Case {
    const char* method;
    // Compared as a prefix of the path sent, so that it can stand for a path ending in an ID not
    // known in advance.
    std::string path;
    std::string query;
    std::string body;  // as sent; unchecked for the form upload, which its own test parses
    std::function<void(const Management&)> call;
  };
  const std::string kLog2 = "90020240501080200000000000000000000000000000000000002";
  // Filled by the calls that create the jobs and captured by reference, so later calls see the
  // IDs. Both are still empty while the table is being built, which is why the path for reading a
  // job stops at "/api/v2/jobs/".
  std::string verification_job, import_job;

  // In order: writes come before the reads that see them.
  std::vector<Case> cases = {
      {"POST", "/api/v2/blacklists/tokens", "", "{\"aud\":\"https://api\",\"jti\":\"tok-1\"}\n",
       [](const Management& m) {
         BlacklistToken token{"https://api", "tok-1"};
         ASSERT_TRUE(BlacklistManager(m).Create(token).ok());
         EXPECT_EQ(token.GetJTI(), "tok-1");
       }},
      {"GET", "/api/v2/blacklists/tokens", "aud=https%3A%2F%2Fapi", "null\n",
       [](const Management& m) {
         // The blacklist holds exactly the token added by the case before, so this read depends on
         // that write.
         auto tokens = BlacklistManager(m).List({Parameter("aud", "https://api")});
         ASSERT_TRUE(tokens.ok()) << tokens.status().message();
         ASSERT_EQ(tokens->size(), 1u);
         EXPECT_EQ((*tokens)[0], (BlacklistToken{"https://api", "tok-1"}));
       }},
      {"PATCH", "/api/v2/branding", "",
       "{\"colors\":{\"primary\":\"#0059d6\"},\"logo_url\":\"https://example.com/l.png\"}\n",
       [](const Management& m) {
         Branding branding;
         // The second colour is unset and must be missing from the body, not sent as null.
         branding.Colors = BrandingColors{"#0059d6", std::nullopt};
         branding.LogoURL = "https://example.com/l.png";
         ASSERT_TRUE(BrandingManager(m).Update(branding).ok());
         EXPECT_EQ(branding.GetColors()->GetPrimary(), "#0059d6");
       }},
      {"GET", "/api/v2/branding", "", "{}\n",
       [](const Management& m) {
         auto branding = BrandingManager(m).Read();
         ASSERT_TRUE(branding.ok()) << branding.status().message();
         EXPECT_EQ(branding->GetColors()->GetPrimary(), "#0059d6");
         EXPECT_EQ(branding->GetLogoURL(), "https://example.com/l.png");
         // The font was never set, and the getter reports that with a null pointer; check for it
         // before going further into the value.
         EXPECT_EQ(branding->GetFont(), nullptr);
       }},
      {"GET", "/api/v2/grants", "user_id=ossel%7Cusr_0000000000000001", "null\n",
       [](const Management& m) {
         // No case here creates a grant, so this one comes with the emulator's own data. The "|"
         // in the user ID is sent as %7C.
         auto grants = GrantManager(m).List({Parameter("user_id", "ossel|usr_0000000000000001")});
         ASSERT_TRUE(grants.ok()) << grants.status().message();
         ASSERT_EQ(grants->size(), 1u);
         const Grant& grant = (*grants)[0];
         EXPECT_EQ(grant.GetID(), "gra_0000000000000001");
         EXPECT_EQ(grant.GetClientID(), "cli_0000000000000001");
         EXPECT_EQ(grant.GetAudience(), "https://api.example.com/");
         EXPECT_EQ(grant.Scope, (wire::List<wire::Any>{"read:messages", "write:messages"}));
       }},
      {"PUT", "/api/v2/guardian/factors/sms", "", "{\"enabled\":true}\n",
       [](const Management& m) {
         // This case and the four after it each switch one factor to a known state. The list that
         // follows expects exactly these five values.
         EXPECT_TRUE(GuardianManager(m).MultiFactor.SMS.Enable(true).ok());
       }},
      {"PUT", "/api/v2/guardian/factors/push-notification", "", "{\"enabled\":true}\n",
       [](const Management& m) {
         EXPECT_TRUE(GuardianManager(m).MultiFactor.Push.Enable(true).ok());
       }},
      {"PUT", "/api/v2/guardian/factors/email", "", "{\"enabled\":false}\n",
       [](const Management& m) {
         EXPECT_TRUE(GuardianManager(m).MultiFactor.Email.Enable(false).ok());
       }},
      {"PUT", "/api/v2/guardian/factors/duo", "", "{\"enabled\":false}\n",
       [](const Management& m) {
         EXPECT_TRUE(GuardianManager(m).MultiFactor.DUO.Enable(false).ok());
       }},
      {"PUT", "/api/v2/guardian/factors/otp", "", "{\"enabled\":true}\n",
       [](const Management& m) {
         EXPECT_TRUE(GuardianManager(m).MultiFactor.OTP.Enable(true).ok());
       }},
      {"GET", "/api/v2/guardian/factors", "", "null\n",
       [](const Management& m) {
         auto factors = GuardianManager(m).MultiFactor.List();
         ASSERT_TRUE(factors.ok()) << factors.status().message();
         std::map<std::string, bool> enabled;
         // Collected into a map so that the comparison does not depend on the order in which the
         // service lists the factors.
         for (const auto& factor : *factors) enabled[factor.GetName()] = factor.GetEnabled();
         EXPECT_EQ(enabled, (std::map<std::string, bool>{{"duo", false},
                                                         {"email", false},
                                                         {"otp", true},
                                                         {"push-notification", true},
                                                         {"sms", true}}));
         // Tests only that the field was present in the answer; its value may be true or false.
         EXPECT_TRUE((*factors)[0].TrialExpired.has_value());
       }},
      {"PUT", "/api/v2/guardian/factors/sms/templates", "",
       "{\"enrollment_message\":\"join {{code}}\",\"verification_message\":\"use {{code}}\"}\n",
       [](const Management& m) {
         // The braces around code are plain text to the client: they must reach the service and
         // come back unchanged.
         MultiFactorSMSTemplate text{"join {{code}}", "use {{code}}"};
         ASSERT_TRUE(GuardianManager(m).MultiFactor.SMS.UpdateTemplate(text).ok());
       }},
      {"GET", "/api/v2/guardian/factors/sms/templates", "", "{}\n",
       [](const Management& m) {
         auto text = GuardianManager(m).MultiFactor.SMS.Template();
         ASSERT_TRUE(text.ok()) << text.status().message();
         EXPECT_EQ(*text, (MultiFactorSMSTemplate{"join {{code}}", "use {{code}}"}));
       }},
      {"PUT", "/api/v2/guardian/factors/sms/providers/twilio", "",
       "{\"from\":\"+15550100\",\"auth_token\":\"tw-secret\",\"sid\":\"AC1\"}\n",
       [](const Management& m) {
         MultiFactorProviderTwilio twilio;
         twilio.From = "+15550100";
         twilio.AuthToken = "tw-secret";
         twilio.SID = "AC1";
         ASSERT_TRUE(GuardianManager(m).MultiFactor.SMS.UpdateTwilio(twilio).ok());
         EXPECT_EQ(twilio.GetAuthToken(), "tw-secret");  // an answer without it keeps it
       }},
      {"GET", "/api/v2/guardian/factors/sms/providers/twilio", "", "{}\n",
       [](const Management& m) {
         auto twilio = GuardianManager(m).MultiFactor.SMS.Twilio();
         ASSERT_TRUE(twilio.ok()) << twilio.status().message();
         EXPECT_EQ(twilio->GetFrom(), "+15550100");
         EXPECT_EQ(twilio->GetSID(), "AC1");
         // The token stored by the case before must not come back on a read. Checking the optional
         // tells an absent field from one that is present but empty.
         EXPECT_FALSE(twilio->AuthToken.has_value());
       }},
      {"PUT", "/api/v2/guardian/factors/push-notification/providers/sns", "",
       "{\"aws_access_key_id\":\"AKIA1\",\"aws_secret_access_key\":\"sns-secret\","
       "\"aws_region\":\"eu-west-1\"}\n",
       [](const Management& m) {
         MultiFactorProviderAmazonSNS sns;
         sns.AccessKeyID = "AKIA1";
         sns.SecretAccessKeyID = "sns-secret";
         sns.Region = "eu-west-1";
         ASSERT_TRUE(GuardianManager(m).MultiFactor.Push.UpdateAmazonSNS(sns).ok());
       }},
      {"GET", "/api/v2/guardian/factors/push-notification/providers/sns", "", "{}\n",
       [](const Management& m) {
         auto sns = GuardianManager(m).MultiFactor.Push.AmazonSNS();
         ASSERT_TRUE(sns.ok()) << sns.status().message();
         EXPECT_EQ(sns->GetRegion(), "eu-west-1");
         EXPECT_EQ(sns->GetAccessKeyID(), "AKIA1");
         // As with Twilio, the region and key ID come back but the secret does not.
         EXPECT_EQ(sns->GetSecretAccessKeyID(), "");
       }},
      {"POST", "/api/v2/jobs/verification-email", "",
       "{\"user_id\":\"ossel|usr_1\",\"client_id\":\"cli_1\"}\n",
       [&verification_job](const Management& m) {
         Job job;
         job.UserID = "ossel|usr_1";
         job.ClientID = "cli_1";
         // The five seconds of slack keep the check from failing when the service's time lies
         // slightly behind, for example because it was cut to whole seconds. This uses the real
         // clock, not the fixture's fake one.
         auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
         ASSERT_TRUE(JobManager(m).VerifyEmail(job).ok());
         EXPECT_EQ(job.GetType(), "verification_email");
         EXPECT_EQ(job.GetStatus(), "pending");
         ASSERT_TRUE(job.CreatedAt.has_value());
         EXPECT_GT(job.CreatedAt->ToSystemTime(), before);
         // Kept for the next case, which reads this job by its ID.
         verification_job = job.GetID();
       }},
      {"GET", "/api/v2/jobs/", "", "{}\n",
       [&verification_job](const Management& m) {
         auto job = JobManager(m).Read(verification_job);
         ASSERT_TRUE(job.ok()) << job.status().message();
         // The same job was "pending" when it was created, so this shows that the read decodes the
         // job's present state.
         EXPECT_EQ(job->GetStatus(), "completed");
         EXPECT_EQ(job->GetPercentageDone(), 100);
         EXPECT_EQ(job->GetClientID(), "cli_1");
       }},
      {"POST", "/api/v2/jobs/users-exports", "",
       "{\"connection_id\":\"con_1\",\"format\":\"json\",\"limit\":5,"
       "\"fields\":[{\"name\":\"email\"}]}\n",
       [](const Management& m) {
         Job job;
         job.ConnectionID = "con_1";
         job.Format = "json";
         job.Limit = 5;
         job.Fields = {wire::AnyMap{{"name", "email"}}};
         ASSERT_TRUE(JobManager(m).ExportUsers(job).ok());
         EXPECT_EQ(job.GetType(), "users_export");
         // The ID is generated, so only its fixed beginning can be checked.
         EXPECT_EQ(job.GetID().rfind("job_", 0), 0u);
       }},
      {"POST", "/api/v2/jobs/users-imports", "", "",
       [&import_job](const Management& m) {
         Job job;
         job.ConnectionID = "con_1";
         job.Users = {{wire::AnyMap{{"email", "a@example.com"}}}};
         ASSERT_TRUE(JobManager(m).ImportUsers(job).ok());
         EXPECT_EQ(job.GetType(), "users_import");
         // Read again after the loop, where the stored job is compared with what was uploaded
         // here.
         import_job = job.GetID();
       }},
      {"GET", "/api/v2/logs/" + kLog2, "", "null\n",
       [&kLog2](const Management& m) {
         auto log = LogManager(m).Read(kLog2);
         ASSERT_TRUE(log.ok()) << log.status().message();
         EXPECT_EQ(log->GetLogID(), kLog2);
         EXPECT_EQ(log->TypeName(), "Failed Login (wrong password)");
         EXPECT_EQ(log->GetDate(), Time("2024-05-01T08:02:00Z"));
         EXPECT_EQ(log->GetUserID(), "ossel|usr_0000000000000001");
         // Nested JSON values are kept with their types: latitude compares as a number, and the
         // error below is reached through two levels of keys.
         EXPECT_EQ(log->LocationInfo->at("latitude"), 52.09);
         EXPECT_EQ(log->Details->at("error").at("message"), "Wrong email or password.");
       }},
      {"GET", "/api/v2/logs", "per_page=2", "null\n",
       [](const Management& m) {
         // Unlike the paged lists of clients or grants, this query has no include_totals, and the
         // result is the list of entries itself.
         auto logs = LogManager(m).List({PerPage(2)});
         ASSERT_TRUE(logs.ok()) << logs.status().message();
         ASSERT_EQ(logs->size(), 2u);
         EXPECT_EQ((*logs)[0].GetType(), "sapi");
         EXPECT_EQ((*logs)[0].TypeName(), "API Operation");
         EXPECT_FALSE((*logs)[0].UserID.has_value());  // null in the answer
         // A quarter of a second: 250 milliseconds is 250,000,000 nanoseconds, so the fraction in
         // the timestamp must survive parsing.
         EXPECT_EQ((*logs)[0].GetDate().nanoseconds, 250'000'000);
       }},
      {"GET", "/api/v2/logs", "type=s", "null\n",
       [](const Management& m) {
         // Search uses the same path as List; here only the type parameter narrows the result.
         auto logs = LogManager(m).Search({Parameter("type", "s")});
         ASSERT_TRUE(logs.ok()) << logs.status().message();
         ASSERT_EQ(logs->size(), 1u);
         EXPECT_EQ((*logs)[0].TypeName(), "Success Login");
       }},
      {"PATCH", "/api/v2/prompts", "", "{\"universal_login_experience\":\"new\"}\n",
       [](const Management& m) {
         Prompt prompt{"new"};
         ASSERT_TRUE(PromptManager(m).Update(prompt).ok());
       }},
      {"GET", "/api/v2/prompts", "", "{}\n",
       [](const Management& m) {
         auto prompt = PromptManager(m).Read();
         ASSERT_TRUE(prompt.ok()) << prompt.status().message();
         EXPECT_EQ(prompt->GetUniversalLoginExperience(), "new");
       }},
      {"GET", "/api/v2/stats/active-users", "", "0\n",
       [](const Management& m) {
         // The body of a GET differs between operations: null, {} or, for this plain number, 0.
         // The table pins each one as it is sent.
         auto active = StatManager(m).ActiveUsers();
         ASSERT_TRUE(active.ok()) << active.status().message();
         EXPECT_EQ(*active, 42);
       }},
      {"GET", "/api/v2/stats/daily", "from=20240502", "null\n",
       [](const Management& m) {
         auto days = StatManager(m).Daily({Parameter("from", "20240502")});
         ASSERT_TRUE(days.ok()) << days.status().message();
         ASSERT_EQ(days->size(), 2u);
         const DailyStat& first = (*days)[0];
         // The service's day must decode as midnight UTC, while the update time below keeps its
         // time of day.
         EXPECT_EQ(first.GetDate(), Time("2024-05-02T00:00:00Z"));
         EXPECT_EQ(first.GetLogins(), 98);
         EXPECT_EQ(first.GetSignups(), 2);
         EXPECT_EQ(first.GetLeakedPasswords(), 1);
         EXPECT_EQ(first.GetUpdatedAt(), Time("2024-05-02T23:59:59Z"));
       }},
      {"POST", "/api/v2/tickets/email-verification", "",
       "{\"result_url\":\"https://example.com/done\",\"user_id\":\"ossel|usr_1\",\"ttl_sec\":0}\n",
       [](const Management& m) {
         Ticket ticket;
         ticket.ResultURL = "https://example.com/done";
         ticket.UserID = "ossel|usr_1";
         // A zero that was set must still be sent, as "ttl_sec":0 in the expected body. Only unset
         // fields are left out.
         ticket.TTLSec = 0;
         ASSERT_TRUE(TicketManager(m).VerifyEmail(ticket).ok());
         // The ticket's value is new each time, so the check covers just the fixed part of the
         // link.
         EXPECT_NE(ticket.GetTicket().find("/u/email-verification?ticket="), std::string::npos);
       }},
      {"POST", "/api/v2/tickets/password-change", "",
       "{\"connection_id\":\"con_1\",\"email\":\"a@example.com\","
       "\"mark_email_as_verified\":false}\n",
       [](const Management& m) {
         Ticket ticket;
         ticket.ConnectionID = "con_1";
         ticket.Email = "a@example.com";
         // An explicit false is sent too, for the same reason as the zero lifetime above.
         ticket.MarkEmailAsVerified = false;
         ASSERT_TRUE(TicketManager(m).ChangePassword(ticket).ok());
         EXPECT_EQ(ticket.GetTicket().rfind("https://", 0), 0u);
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Must come before the call: OnlyRequest expects a single API request in the journal, and the
    // one from the previous case would make two.
    emulator_->ClearJournal();
    // A failed ASSERT inside a call returns only from that lambda. The checks below and the
    // remaining cases still run, so one broken write can also show up as failures in later reads.
    c.call(*api_);
    JournalEntry sent = OnlyRequest();
    EXPECT_EQ(sent.method, c.method);
    // A job's path ends in the ID the service gave it.
    EXPECT_EQ(sent.path.rfind(c.path, 0), 0u) << sent.path;
    EXPECT_EQ(sent.query, c.query);
    // The upload is sent as a form, so neither the exact body nor the JSON content type applies to
    // it.
    if (c.path != "/api/v2/jobs/users-imports") {
      EXPECT_EQ(sent.body, c.body);
      EXPECT_EQ(sent.headers["Content-Type"], "application/json");
    }
  }

  // The import's job keeps the form it came with.
  auto imported = JobManager(*api_).Read(import_job);
  ASSERT_TRUE(imported.ok()) << imported.status().message();
  EXPECT_EQ(imported->GetConnectionID(), "con_1");
  ASSERT_TRUE(imported->Users.has_value());
  EXPECT_EQ(imported->Users->at(0).at("email"), "a@example.com");
}

// Covers three kinds of failure: a missing record, a request the service rejects, and a successful
// answer that does not decode.
TEST_F(OtherEndpointsTest, ServiceErrorsComeBackUnchanged) {
  auto job = JobManager(*api_).Read("job_missing");
  ASSERT_FALSE(job.ok());
  EXPECT_TRUE(IsNotFound(job.status()));
  EXPECT_EQ(job.status().message(), "404 Not Found: The job does not exist.");

  auto log = LogManager(*api_).Read("nope");
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.status().message(), "404 Not Found: Log not found");

  Ticket nobody;  // neither a user nor an address
  auto ticket = TicketManager(*api_).ChangePassword(nobody);
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.api_status(), 400);  // the body's status code
  EXPECT_EQ(ticket.message(),
            "400 Bad Request: Payload validation error: 'Missing required property: email'.");

  // The status is 200 but the body is a JSON string where ActiveUsers expects a number. The
  // failure must therefore be reported as a decoding error and not as an error from the service.
  emulator_->AddFault({"GET", "/api/v2/stats/active-users", 200, "\"many\"", {}, 0, 1, false});
  auto active = StatManager(*api_).ActiveUsers();
  ASSERT_FALSE(active.ok());
  EXPECT_EQ(active.status().kind(), common::ErrorKind::kDecode);
}

}  // namespace
}  // namespace management
