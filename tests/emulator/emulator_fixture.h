// One emulator and one HTTPS client per test, and the check of the service's error body.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulator.h"
#include "https_client.h"

namespace emulator_test {

class EmulatorTest : public testing::Test {
 protected:
  void SetUp() override;

  // An API request as the management client sends it.
  HttpAnswer Api(const std::string& method, const std::string& path,
                 const std::string& body = "null\n");

  // The status and the error body {"statusCode","error","message"}; `message`, when
  // given, must be the body's message exactly.
  static void ExpectError(const HttpAnswer& answer, long status, const std::string& message = "");

  std::unique_ptr<ossel_emulator::Emulator> emulator_;
  std::unique_ptr<HttpsClient> client_;
};

}  // namespace emulator_test
