// Endpoint tests against answers the test writes itself, so that only the
// management client is under test: what it sends, and what it makes of
// exactly what the service says.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "management/management.h"

namespace test_support {

// One operation, the answer it gets and the one request it must send.
struct ScriptedOperation {
  const char* method;
  std::string path;
  int status;
  std::string answer;
  std::function<void(const management::Management&)> call;
  std::string want_query;
  std::string want_body;
};

class ScriptedAnswersTest : public EmulatorTest {
 protected:
  // The next `method` request to `path` gets `status` and the JSON `body`
  // instead of the tenant's answer; answers are taken in the order added.
  void Answer(const std::string& method, const std::string& path, int status, std::string body);

  // Each operation in turn, on a fresh journal: scripts its answer, makes its
  // call and checks the one API request it sent.
  void ExpectEachRequest(const management::Management& api,
                         const std::vector<ScriptedOperation>& operations);
};

}  // namespace test_support
