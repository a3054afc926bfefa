// One local tenant per test, with the two ways tests talk to it: a raw HTTPS
// client that sends requests as written (the emulator's own suites), and the
// real management client on a clock that records waits instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "fake_clock.h"
#include "https_client.h"
#include "management/management.h"

namespace test_support {

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEmulator({}); }

  // Replaces the running tenant with one started with `options`.
  void StartEmulator(ossel_emulator::Options options);

  // A management client for the tenant (or for `domain` when given).
  std::shared_ptr<management::Management> Connect(std::vector<management::Option> options = {},
                                                  std::string domain = "");

  // An API request as the management client sends it, through the raw client.
  HttpAnswer Api(const std::string& method, const std::string& path,
                 const std::string& body = "null\n");

  // The status and the error body {"statusCode","error","message"}; `message`, when
  // given, must be the body's message exactly.
  static void ExpectError(const HttpAnswer& answer, long status, const std::string& message = "");

  // The journal entries whose path starts with `path_prefix`.
  std::vector<ossel_emulator::JournalEntry> JournalFor(const std::string& path_prefix) const;

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<ossel_emulator::Emulator> emulator_;
  std::unique_ptr<HttpsClient> client_;
};

}  // namespace test_support
