// Bad input for the tenant singletons is refused before anything is sent,
// with an error that names the attribute.
#include <gtest/gtest.h>

#include "harness.h"

namespace acceptance {
namespace {

// Applies one faulty configuration after another to the tenant's singletons and expects each to be
// refused. A BadInput pairs the attributes for one address with the name that must turn up in the
// error output; the test loops over a table of them on a single harness, clearing the journal each
// time so that writes are counted per case.
struct BadInput {
  const char* what;
  const char* address;
  Json attributes;
  const char* named;  // the attribute the error must name
};

TEST(SingletonValidation, BadInputIsRefusedNamingTheAttributeBeforeAnythingIsSent) {
  Harness h;
  // A block is written as a list of objects, which accounts for the extra braces: the cases about
  // two providers and a repeated font block put two objects into that list.
  const std::vector<BadInput> cases = {
      {"a factor the tenant does not have", "ossel_guardian.mfa", {{"webauthn", true}}, "webauthn"},
      {"a factor switch that is not a bool", "ossel_guardian.mfa", {{"otp", "sometimes"}}, "otp"},
      {"a sender that is no phone number",
       "ossel_guardian.mfa",
       {{"sms", {{{"twilio", {{{"from", "Ossel"}}}}}}}},
       "from"},
      {"an account SID of the wrong shape",
       "ossel_guardian.mfa",
       {{"sms", {{{"twilio", {{{"sid", "MG123"}}}}}}}},
       "sid"},
      {"a region that is no region",
       "ossel_guardian.mfa",
       {{"push", {{{"amazon_sns", {{{"aws_region", "Frankfurt"}}}}}}}},
       "aws_region"},
      {"an application ARN of another service",
       "ossel_guardian.mfa",
       {{"push",
         {{{"amazon_sns", {{{"sns_gcm_platform_application_arn", "arn:aws:s3:::bucket"}}}}}}}},
       "sns_gcm_platform_application_arn"},
      {"two providers in one block",
       "ossel_guardian.mfa",
       {{"sms", {{{"twilio", {{{"from", "+15551234567"}}, {{"from", "+15557654321"}}}}}}}},
       "twilio"},
      {"a colour that is a word",
       "ossel_branding.look",
       {{"colors", {{{"primary", "red"}}}}},
       "primary"},
      {"a logo that is no web address",
       "ossel_branding.look",
       {{"logo_url", "ftp://cdn.example.com/logo.png"}},
       "logo_url"},
      {"a font block given twice",
       "ossel_branding.look",
       {{"font", {{{"url", "https://a.example.com/f"}}, {{"url", "https://b.example.com/f"}}}}},
       "font"},
  };
  for (const BadInput& bad : cases) {
    // All cases share the lines below, so a failure needs this to tell which one it was.
    SCOPED_TRACE(bad.what);
    h.tenant().ClearJournal();
    h.WriteConfig(Resources({{bad.address, bad.attributes}}));
    const CommandResult apply = h.CairnLite({"apply"});
    EXPECT_NE(apply.exit_code, 0) << apply.out;
    EXPECT_NE(apply.err.find(bad.named), std::string::npos) << apply.err;
    EXPECT_TRUE(h.Writes().empty()) << "nothing is sent";
    // An address that is not in the state gives something other than an object.
    EXPECT_FALSE(h.Resource(bad.address).is_object()) << "nothing is recorded";
  }
}

}  // namespace
}  // namespace acceptance
