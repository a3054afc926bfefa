// The checks an API's configuration passes before any request.
#include <gtest/gtest.h>

#include "framework/lifecycle.h"
#include "ossel/resource_ossel_resource_server.h"

namespace ossel {
namespace {

using nlohmann::json;

std::vector<std::string> Errors(const json& config) {
  std::vector<std::string> texts;
  for (const auto& d :
       framework::ValidateConfig(newResourceServer().schema, config, {}, "ossel_resource_server")) {
    if (d.severity == "error") texts.push_back(d.summary);
  }
  return texts;
}

TEST(ResourceServerValidationTest, SigningSecretNeedsSixteenBytesAndIsNeverShown) {
  const std::string e_acute = "\xc3\xa9";  // two bytes, one character
  const struct {
    std::string secret;
    std::size_t bytes;
    bool valid;
  } cases[] = {
      {"0123456789abcdef", 16, true},
      {"0123456789abcde", 15, false},
      {"", 0, false},
      {e_acute + e_acute + e_acute + e_acute + e_acute + e_acute + e_acute + e_acute, 16, true},
      {e_acute + e_acute + e_acute + e_acute + e_acute + e_acute + e_acute + "x", 15, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    const auto errors = Errors({{"identifier", "https://api"}, {"signing_secret", c.secret}});
    if (c.valid) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "expected length of signing_secret to be at least 16 bytes, got " +
                             std::to_string(c.bytes));
    if (!c.secret.empty()) {
      EXPECT_EQ(errors[0].find(c.secret), std::string::npos);
    }
  }
}

TEST(ResourceServerValidationTest, SigningSecretOfAnotherKindIsATypeError) {
  EXPECT_EQ(validateSigningSecret(json(12345678901234567), "signing_secret"),
            std::vector<std::string>{"expected type of signing_secret to be string"});
}

TEST(ResourceServerValidationTest, TokenDialectIgnoresLetterCaseOnly) {
  const struct {
    const char* dialect;
    bool valid;
  } cases[] = {
      {"access_token", true},  {"ACCESS_TOKEN_AUTHZ", true}, {"Access_Token", true},
      {"access-token", false}, {"access_token ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const auto errors = Errors({{"identifier", "https://api"}, {"token_dialect", c.dialect}});
    if (c.valid) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], std::string("expected token_dialect to be one of [access_token "
                                       "access_token_authz], got ") +
                               c.dialect);
    }
  }
}

}  // namespace
}  // namespace ossel
