/*
 * Puts one canned answer on the emulator per operation, runs the operation against it and compares
 * the single request left in the journal with the expected method, path, query and body.
 */
#include "scripted_answers.h"

#include <gtest/gtest.h>

namespace test_support {

void ScriptedAnswersTest::Answer(const std::string& method, const std::string& path, int status,
                                 std::string body) {
  ossel_emulator::FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.body = std::move(body);
  rule.headers = {{"Content-Type", "application/json"}};
  emulator_->AddFault(std::move(rule));
}

void ScriptedAnswersTest::ExpectEachRequest(const management::Management& api,
                                            const std::vector<ScriptedOperation>& operations) {
  for (const auto& c : operations) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    emulator_->ClearJournal();
    Answer(c.method, c.path, c.status, c.answer);
    c.call(api);
    const auto journal = JournalFor("/api/v2/");
    // ASSERT returns on any other count, so journal[0] exists below; the operations after a
    // failing one are then not run.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, c.method);
    EXPECT_EQ(journal[0].path, c.path);
    EXPECT_EQ(journal[0].query, c.want_query);
    EXPECT_EQ(journal[0].body, c.want_body);
  }
}

}  // namespace test_support
