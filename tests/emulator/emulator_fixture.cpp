/*
 * Gives each test its own running emulator and a client connected to it, and offers the request
 * and error checks that the tests share. SetUp must succeed before Api is used, because Api
 * forwards to client_.
 */
#include "emulator_fixture.h"

namespace emulator_test {

void EmulatorTest::SetUp() {
  auto started = ossel_emulator::Emulator::Start({});
  // A failed start returns here, leaving both members null.
  ASSERT_TRUE(started.ok()) << started.status().message();
  emulator_ = std::move(*started);
  client_ = std::make_unique<HttpsClient>(*emulator_);
}

HttpAnswer EmulatorTest::Api(const std::string& method, const std::string& path,
                             const std::string& body) {
  return client_->Api(method, path, body);
}

void EmulatorTest::ExpectError(const HttpAnswer& answer, long status, const std::string& message) {
  EXPECT_EQ(answer.status, status) << answer.body;
  nlohmann::json body = answer.Json();
  // Stops before the members are looked up, since indexing an array or string by key would throw.
  ASSERT_TRUE(body.is_object()) << answer.body;
  EXPECT_EQ(body["statusCode"], status);
  EXPECT_TRUE(body["error"].is_string());
  EXPECT_TRUE(body["message"].is_string());
  if (!message.empty()) {
    EXPECT_EQ(body["message"], message);
  }
}

}  // namespace emulator_test
