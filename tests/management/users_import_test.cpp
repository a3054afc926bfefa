// The bulk user import: a multipart upload through the same chain as every
// other request, read back part by part as the emulator received it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "management/job.h"
#include "management/management.h"
#include "multipart_form.h"

namespace management {
namespace {

using ossel_emulator::FormPart;
using ossel_emulator::JournalEntry;
using test_support::EmulatorTest;

// Used both to look up uploads in the journal and to aim injected faults, so the two can't drift
// apart.
constexpr char kImports[] = "/api/v2/jobs/users-imports";

// Uploads() returns the journalled requests and Parts() splits one of them into form parts, so
// that tests compare fields and not raw multipart text.
class UsersImportTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    api_ = Connect();
    ASSERT_NE(api_, nullptr);
  }

  std::vector<JournalEntry> Uploads() const { return JournalFor(kImports); }

  // The parts of one upload, as the emulator received them.
  static std::vector<FormPart> Parts(const JournalEntry& upload) {
    // The boundary is chosen for each upload and appears only in this header, so the body can't be
    // split without it.
    const std::string& type = upload.headers.at("Content-Type");
    auto boundary = ossel_emulator::MultipartBoundary(type);
    // ASSERT macros need a function returning void, so failures here are recorded with EXPECT and
    // the value_or calls let the function finish with an empty result.
    EXPECT_TRUE(boundary.has_value()) << type;
    auto parts = ossel_emulator::ParseMultipartForm(boundary.value_or(""), upload.body);
    EXPECT_TRUE(parts.has_value()) << upload.body;
    return parts.value_or(std::vector<FormPart>{});
  }

  static std::vector<std::string> Names(const std::vector<FormPart>& parts) {
    std::vector<std::string> names;
    for (const auto& part : parts) names.push_back(part.name);
    return names;
  }

  // Built afresh on each call, so a test can alter its job's users and still compare with an
  // unchanged copy. The angle brackets in "<gold>" are there for the escaping check.
  static wire::List<wire::AnyMap> TwoUsers() {
    return {wire::AnyMap{{"email", "a@example.com"}, {"email_verified", true}},
            wire::AnyMap{{"email", "b@example.com"},
                         {"app_metadata", wire::Any{{"plan", "<gold>"}}},
                         {"logins", 3.0}}};
  }

  std::shared_ptr<Management> api_;
};

TEST_F(UsersImportTest, FieldsInOrderAndOnlyWhenSetThenTheUsersFile) {
  // values is one entry shorter than names, because the users file comes last and is checked on
  // its own.
  struct Case {
    const char* what;
    std::function<void(Job&)> set;
    std::vector<std::string> names;
    std::vector<std::string> values;  // of the plain fields, in order
  };
  const Case cases[] = {
      {"connection and users only", [](Job&) {}, {"connection_id", "users"}, {"con_1"}},
      {"upsert false is sent",
       [](Job& job) { job.Upsert = false; },
       {"connection_id", "upsert", "users"},
       {"con_1", "false"}},
      {"every field",
       [](Job& job) {
         job.SendCompletionEmail = true;
         job.ExternalID = "batch-7";
         job.Upsert = true;
       },
       {"connection_id", "upsert", "external_id", "send_completion_email", "users"},
       {"con_1", "true", "batch-7", "true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The emulator lives on through the loop, so without this the second case would find two
    // uploads where exactly one is expected.
    emulator_->ClearJournal();
    Job job;
    job.ConnectionID = "con_1";
    job.Users = TwoUsers();
    c.set(job);
    ASSERT_TRUE(JobManager(*api_).ImportUsers(job).ok());
    // ImportUsers decodes the answer into the job, which is where the id and the status come from.
    EXPECT_EQ(job.GetID().rfind("job_", 0), 0u);
    EXPECT_EQ(job.GetStatus(), "pending");

    auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].query, "");
    EXPECT_EQ(uploads[0].headers.at("User-Agent"), kProductToken);
    auto parts = Parts(uploads[0]);
    // This must be fatal: the loop below indexes c.values by part number, which holds only when
    // the parts are the expected ones.
    ASSERT_EQ(Names(parts), c.names);
    // Written as i + 1 < size() to stop before the users file without subtracting from an unsigned
    // size, which would wrap at zero.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      EXPECT_EQ(parts[i].data, c.values[i]);
      using Headers = std::vector<std::pair<std::string, std::string>>;
      // The whole header list is compared, so a plain field with an extra header, such as a
      // Content-Type, would fail.
      EXPECT_EQ(parts[i].headers,
                (Headers{{"Content-Disposition", "form-data; name=\"" + parts[i].name + "\""}}));
    }
    const FormPart& users = parts.back();
    EXPECT_EQ(users.Header("Content-Disposition"),
              "form-data; name=\"users\"; filename=\"users.json\"");
    EXPECT_EQ(users.Header("Content-Type"), "application/json");
    wire::List<wire::AnyMap> sent;
    ASSERT_TRUE(wire::Decode(users.data, sent).ok()) << users.data;
    EXPECT_EQ(sent, TwoUsers());
    // Decoding turns the escapes back into brackets, so the comparison above can't see them; the
    // raw text has to be searched.
    EXPECT_NE(users.data.find("\\u003cgold\\u003e"), std::string::npos) << users.data;

    // The job keeps what was uploaded.
    auto stored = JobManager(*api_).Read(job.GetID());
    ASSERT_TRUE(stored.ok()) << stored.status().message();
    EXPECT_EQ(stored->GetConnectionID(), "con_1");
    EXPECT_EQ(stored->Upsert, job.Upsert);
    EXPECT_EQ(stored->ExternalID, job.ExternalID);
    EXPECT_EQ(stored->SendCompletionEmail, job.SendCompletionEmail);
    EXPECT_EQ(stored->Users, TwoUsers());
  }
}

TEST_F(UsersImportTest, EveryUploadHasAFreshBoundaryAndA429IsRetriedWithTheSameForm) {
  emulator_->AddFault({"POST", kImports, 429, "", {{"X-RateLimit-Reset", "0"}}, 0, 1, false});
  Job job;
  job.ConnectionID = "con_1";
  job.Users = TwoUsers();
  // The single call succeeds although its first upload is answered with 429, because the client
  // sends the form again.
  ASSERT_TRUE(JobManager(*api_).ImportUsers(job).ok());

  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  std::string first = uploads[0].headers.at("Content-Type");
  std::string second = uploads[1].headers.at("Content-Type");
  EXPECT_EQ(first.rfind("multipart/form-data; boundary=", 0), 0u) << first;
  // With different boundaries the two bodies can't be equal as a whole, so the names and the users
  // file are compared after splitting.
  EXPECT_NE(first, second);
  auto resent = Parts(uploads[1]);
  EXPECT_EQ(Names(resent), Names(Parts(uploads[0])));
  EXPECT_EQ(resent.back().data, Parts(uploads[0]).back().data);
}

TEST_F(UsersImportTest, AnswersAndFailures) {
  Job job;
  job.ConnectionID = "con_1";
  job.Users = TwoUsers();

  // 204: success, and nothing is read into the job.
  emulator_->AddFault({"POST", kImports, 204, "", {}, 0, 1, false});
  ASSERT_TRUE(JobManager(*api_).ImportUsers(job).ok());
  // The job is still without an id, so the copy made from it further down starts as a fresh
  // import.
  EXPECT_FALSE(job.ID.has_value());

  // The service's own refusal, as the management error.
  Job no_users;
  no_users.ConnectionID = "con_1";
  auto refused = JobManager(*api_).ImportUsers(no_users);
  ASSERT_FALSE(refused.ok());
  // The text is built from the status code, the error name and the service's message, in that
  // order.
  EXPECT_EQ(refused.message(),
            "400 Bad Request: Payload validation error: 'Missing required property: users'.");

  // Users that cannot be written as JSON: nothing is sent.
  emulator_->ClearJournal();
  Job broken = job;
  // NaN has no JSON form, so encoding fails before a request exists. The change goes to a copy and
  // leaves job intact.
  broken.Users->at(0)["logins"] = std::numeric_limits<double>::quiet_NaN();
  auto unsent = JobManager(*api_).ImportUsers(broken);
  ASSERT_FALSE(unsent.ok());
  EXPECT_NE(unsent.message().find("NaN"), std::string::npos) << unsent.message();
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(UsersImportTest, TraceShowsTheFormWithSecretsMasked) {
  // A second client is needed because api_ was connected without the debug option.
  auto traced = Connect({WithDebug(true)});
  ASSERT_NE(traced, nullptr);
  Job job;
  job.ConnectionID = "con_1";
  job.Users = {{wire::AnyMap{{"email", "a@example.com"}, {"password", "hunter2-secret"}}}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(JobManager(*traced).ImportUsers(job).ok());
  // This ends the capture, so it has to follow the import and come before the checks on the log.
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("POST /api/v2/jobs/users-imports HTTP/1.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Content-Type: multipart/form-data"), std::string::npos);
  EXPECT_NE(log.find("name=\"users\"; filename=\"users.json\""), std::string::npos);
  // The address shows that the users file is part of the trace. The missing password below is
  // therefore masked and not just left out with the rest of the body.
  EXPECT_NE(log.find("a@example.com"), std::string::npos);
  EXPECT_EQ(log.find("hunter2-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("Authorization"), std::string::npos);
}

}  // namespace
}  // namespace management
