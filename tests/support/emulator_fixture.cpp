/*
 * Starts a local tenant for each test and connects tests to it. StartEmulator sets up the emulator
 * and the raw client that Api and ExpectError work with; Connect builds management clients that
 * share the fixture's fake clock, so a test can read their waits from it.
 */
#include "emulator_fixture.h"

#include <cstdlib>

namespace test_support {

void EmulatorTest::StartEmulator(ossel_emulator::Options options) {
  // The raw client belongs to the old tenant, so it goes first. If the start fails, the ASSERT
  // leaves this method with client_ still null.
  client_.reset();
  auto started = ossel_emulator::Emulator::Start(std::move(options));
  ASSERT_TRUE(started.ok()) << started.status().message();
  emulator_ = std::move(*started);
  // The management client trusts the tenant's authority through the environment.
  ::setenv("SSL_CERT_FILE", emulator_->ca_path().c_str(), 1);
  client_ = std::make_unique<HttpsClient>(*emulator_);
}

std::shared_ptr<management::Management> EmulatorTest::Connect(
    std::vector<management::Option> options, std::string domain) {
  options.push_back(management::WithClock(clock_));
  auto made = management::New(domain.empty() ? emulator_->domain() : domain, emulator_->client_id(),
                              emulator_->client_secret(), std::move(options));
  EXPECT_TRUE(made.ok()) << made.status().message();
  // The failure above does not stop the test, so the caller gets a null pointer here.
  return made.ok() ? *made : nullptr;
}

HttpAnswer EmulatorTest::Api(const std::string& method, const std::string& path,
                             const std::string& body) {
  return client_->Api(method, path, body);
}

void EmulatorTest::ExpectError(const HttpAnswer& answer, long status, const std::string& message) {
  EXPECT_EQ(answer.status, status) << answer.body;
  nlohmann::json body = answer.Json();
  // Stops before the lookups below when the body is not a JSON object.
  ASSERT_TRUE(body.is_object()) << answer.body;
  EXPECT_EQ(body["statusCode"], status);
  EXPECT_TRUE(body["error"].is_string());
  EXPECT_TRUE(body["message"].is_string());
  if (!message.empty()) {
    EXPECT_EQ(body["message"], message);
  }
}

std::vector<ossel_emulator::JournalEntry> EmulatorTest::JournalFor(
    const std::string& path_prefix) const {
  std::vector<ossel_emulator::JournalEntry> found;
  for (auto& entry : emulator_->Journal()) {
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (entry.path.rfind(path_prefix, 0) == 0) found.push_back(entry);
  }
  return found;
}

}  // namespace test_support
