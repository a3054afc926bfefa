// The tenant-settings, e-mail provider, template and custom-domain managers
// against the local tenant: what each request carries and what comes back.
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "management/custom_domain.h"
#include "management/email.h"
#include "management/email_template.h"
#include "management/tenant.h"

namespace management {
namespace {

// Each test gets its own client in api_ and checks a call twice: through the value the manager
// returns or fills in, and through Last(), which shows the request as the emulator journalled it.
class TenantEndpointsTest : public test_support::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    api_ = Connect();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference api_
    // without checking it again.
    ASSERT_NE(api_, nullptr);
  }

  // The last request to the Management API: "METHOD path?query body".
  std::string Last() const {
    auto entries = JournalFor("/api/v2/");
    // back() on an empty vector is undefined, so a call that sent nothing yields a readable text
    // that fails the comparison instead.
    if (entries.empty()) return "(none)";
    const auto& e = entries.back();
    // The body is appended as received. An encoded body therefore ends in a newline, as in
    // "null\n", and a request without a body leaves only the separating space at the end.
    return e.method + " " + e.path + (e.query.empty() ? "" : "?" + e.query) + " " + e.body;
  }

  std::shared_ptr<Management> api_;
};

TEST_F(TenantEndpointsTest, SettingsReadAndPatch) {
  auto settings = TenantManager(*api_).Read();
  ASSERT_TRUE(settings.ok()) << settings.status().message();
  EXPECT_EQ(Last(), "GET /api/v2/tenants/settings null\n");
  EXPECT_GT(settings->GetSessionLifetime(), 0);

  Tenant patch;
  patch.FriendlyName = "Acme";
  // Update takes the patch by reference and decodes the answer into it. Only FriendlyName is sent,
  // yet afterwards the patch also holds the session lifetime that the tenant returned.
  ASSERT_TRUE(TenantManager(*api_).Update(patch).ok());
  EXPECT_EQ(Last(), "PATCH /api/v2/tenants/settings {\"friendly_name\":\"Acme\"}\n");
  EXPECT_EQ(patch.GetSessionLifetime(), settings->GetSessionLifetime()) << "filled from the answer";

  Tenant flags;
  // An emplaced but empty value counts as present and is sent, as {} for the flags and [] for the
  // URLs. Left unset, both would be missing from the body, as they are from the patch above.
  flags.Flags.emplace();
  flags.AllowedLogoutURLs.emplace();
  ASSERT_TRUE(TenantManager(*api_).Update(flags).ok());
  EXPECT_EQ(Last(), "PATCH /api/v2/tenants/settings {\"flags\":{},\"allowed_logout_urls\":[]}\n");
}

TEST_F(TenantEndpointsTest, OneProviderWhoseSecretsAreNeverReadBack) {
  Email email;
  email.Name = "ses";
  // The reference points into the optional held by email, so the assignments below change what
  // Create sends. It stays valid only while Credentials is neither reset nor emplaced again.
  auto& credentials = email.Credentials.emplace();
  credentials.AccessKeyID = "AKIA1";
  credentials.SecretAccessKey = "s3cret";
  credentials.SMTPPort = 587;
  ASSERT_TRUE(EmailManager(*api_).Create(email).ok());
  EXPECT_EQ(Last(),
            "POST /api/v2/emails/provider {\"name\":\"ses\",\"credentials\":{\"accessKeyId\":"
            "\"AKIA1\",\"secretAccessKey\":\"s3cret\",\"smtp_port\":587}}\n");

  auto read = EmailManager(*api_).Read();
  ASSERT_TRUE(read.ok()) << read.status().message();
  // Read names the fields it wants, and the commas between them travel as %2C because the list is
  // a single query value.
  EXPECT_EQ(Last(),
            "GET /api/v2/emails/provider?fields=name%2Cenabled%2Cdefault_from_address%2C"
            "credentials%2Csettings&include_fields=true null\n");
  EXPECT_TRUE(read->GetEnabled()) << "the tenant switches a new provider on";
  ASSERT_NE(read->GetCredentials(), nullptr);
  EXPECT_EQ(read->GetCredentials()->GetSMTPPort(), 587);
  // The port sent in the same credentials object does come back, so these two absences show that
  // the secrets alone were withheld, not the whole object.
  EXPECT_EQ(read->GetCredentials()->AccessKeyID, std::nullopt);
  EXPECT_EQ(read->GetCredentials()->SecretAccessKey, std::nullopt);

  Email second;
  second.Name = "mailgun";
  second.Credentials.emplace().APIKey = "k";
  // The first provider still exists, so a second Create conflicts even though its name differs.
  // The HTTP code stays available through api_status().
  auto status = EmailManager(*api_).Create(second);
  EXPECT_EQ(status.api_status(), 409) << status.message();

  ASSERT_TRUE(EmailManager(*api_).Delete().ok());
  // The expected text ends in a space because Delete sends no body at all, not even the "null\n"
  // of a settings read.
  EXPECT_EQ(Last(), "DELETE /api/v2/emails/provider ");
  EXPECT_TRUE(IsNotFound(EmailManager(*api_).Read().status()));
}

TEST_F(TenantEndpointsTest, TemplatesAreReadWithAnEmptyObjectAndPatchedOnlyOnceKnown) {
  auto unknown = EmailTemplateManager(*api_).Read("welcome_email");
  EXPECT_TRUE(IsNotFound(unknown.status()));
  EXPECT_EQ(Last(), "GET /api/v2/email-templates/welcome_email {}\n");

  // The same patch is used twice. The refused Update leaves it unchanged, which the later request
  // proves by still carrying nothing but "enabled".
  EmailTemplate patch;
  patch.Enabled = false;
  EXPECT_TRUE(IsNotFound(EmailTemplateManager(*api_).Update("welcome_email", patch)));

  EmailTemplate created;
  created.Template = "Welcome_Email";
  created.Body = "b";
  created.From = "f@example.com";
  created.Subject = "s";
  created.Syntax = "liquid";
  created.URLLifetimeInSeconds = 600;
  ASSERT_TRUE(EmailTemplateManager(*api_).Create(created).ok());
  EXPECT_NE(Last().find("\"urlLifetimeInSeconds\":600"), std::string::npos) << Last();
  // Create also decodes the answer into its argument, so the mixed-case name given above is
  // overwritten by the lower-case one.
  EXPECT_EQ(created.GetTemplate(), "welcome_email") << "the tenant's name comes back";

  // The name goes into the path in the caller's spelling. The upper-case path still reaches the
  // template, so the matching by case happens on the tenant's side, not in the client.
  ASSERT_TRUE(EmailTemplateManager(*api_).Update("WELCOME_EMAIL", patch).ok());
  EXPECT_EQ(Last(), "PATCH /api/v2/email-templates/WELCOME_EMAIL {\"enabled\":false}\n");
  // The patch never set a subject. The "s" comes from the stored template, which shows that PATCH
  // keeps members it isn't sent.
  EXPECT_EQ(patch.GetSubject(), "s");

  EmailTemplate whole = created;
  whole.Subject = "new";
  // Resetting the optional drops the member from the PUT body. The 600 stored by Create must then
  // be gone on the next Read, whereas a PATCH would have left it alone.
  whole.URLLifetimeInSeconds.reset();
  ASSERT_TRUE(EmailTemplateManager(*api_).Replace("welcome_email", whole).ok());
  // rfind with position 0 can match only at the start, so this is a prefix test; the members of
  // the body are checked through the Read that follows.
  EXPECT_EQ(Last().rfind("PUT /api/v2/email-templates/welcome_email {", 0), 0u) << Last();
  auto replaced = EmailTemplateManager(*api_).Read("welcome_email");
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->GetSubject(), "new");
  EXPECT_EQ(replaced->URLLifetimeInSeconds, std::nullopt) << "PUT replaces the whole template";
}

TEST_F(TenantEndpointsTest, CustomDomainsCreateReadVerifyListDelete) {
  CustomDomain domain;
  domain.Domain = "login.example.com";
  domain.Type = "Self_Managed_Certs";
  domain.VerificationMethod = "TXT";
  ASSERT_TRUE(CustomDomainManager(*api_).Create(domain).ok());
  // The id exists only after Create has decoded the answer into domain. It is copied here because
  // the remaining steps all address the domain by it.
  const std::string id = domain.GetID();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(domain.GetType(), "self_managed_certs");
  EXPECT_EQ(domain.GetStatus(), "pending_verification");
  ASSERT_NE(domain.GetVerification(), nullptr);
  // The method was requested as "TXT" and comes back in lower case, like the type above.
  EXPECT_EQ(domain.GetVerification()->Methods.at(0).at("name"), "txt");

  ASSERT_TRUE(CustomDomainManager(*api_).Read(id).ok());
  EXPECT_EQ(Last(), "GET /api/v2/custom-domains/" + id + " {}\n");

  auto verified = CustomDomainManager(*api_).Verify(id);
  ASSERT_TRUE(verified.ok()) << verified.status().message();
  EXPECT_EQ(Last(), "POST /api/v2/custom-domains/" + id + "/verify {}\n");
  EXPECT_EQ(verified->GetStatus(), "ready");

  auto listed = CustomDomainManager(*api_).List();
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  EXPECT_EQ(Last(), "GET /api/v2/custom-domains null\n") << "no paging defaults";
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().GetID(), id);

  ASSERT_TRUE(CustomDomainManager(*api_).Delete(id).ok());
  // Reading the deleted id must fail with not found, which confirms that Delete removed the domain
  // and didn't merely answer with success.
  EXPECT_TRUE(IsNotFound(CustomDomainManager(*api_).Read(id).status()));
}

}  // namespace
}  // namespace management
