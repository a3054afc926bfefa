// A connection that ends after the tenant acted but before its answer came:
// requests that may not be repeated are never sent twice; the others are
// sent once more.
#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "management/rule.h"
#include "management/rule_config.h"

namespace management {
namespace {

using test_support::EmulatorTest;

class DroppedConnectionTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    client_ = Connect();
    ASSERT_NE(client_, nullptr);
  }

  // The next request goes on a connection that served one before, or on a new
  // one (the tenant closes the current connection after one more answer).
  void PrepareConnection(bool reused) {
    if (!reused) {
      emulator_->AddFault({"GET",
                           "/api/v2/rules",
                           200,
                           R"({"start":0,"limit":50,"length":0,"total":0,"rules":[]})",
                           {{"Connection", "close"}},
                           0,
                           1,
                           false});
    }
    ASSERT_TRUE(RuleManager(*client_).List().ok());
    connections_ = emulator_->connections_accepted();
    emulator_->ClearJournal();
  }

  void DropAfterActing(const std::string& method, const std::string& path) {
    ossel_emulator::FaultRule drop;
    drop.method = method;
    drop.path = path;
    drop.drop_after_acting = true;
    emulator_->AddFault(drop);
  }

  std::string CreateRule(const std::string& name) {
    Rule rule;
    rule.Name = name;
    rule.Script = "s";
    EXPECT_TRUE(RuleManager(*client_).Create(rule).ok());
    return rule.GetID();
  }

  std::size_t Sent(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& entry : emulator_->Journal())
      n += entry.method == method && entry.path == path;
    return n;
  }

  std::shared_ptr<Management> client_;
  int connections_ = 0;
};

TEST_F(DroppedConnectionTest, CreateIsNeverSentTwiceAndSaysHowToRecover) {
  for (bool reused : {true, false}) {
    SCOPED_TRACE(reused ? "reused connection" : "new connection");
    PrepareConnection(reused);
    DropAfterActing("POST", "/api/v2/rules");
    Rule rule;
    rule.Name = reused ? "on-reused" : "on-new";
    rule.Script = "s";
    auto created = RuleManager(*client_).Create(rule);
    ASSERT_FALSE(created.ok());
    const std::string& text = created.message();
    EXPECT_EQ(text.rfind("Post \"" + emulator_->base_url() + "/api/v2/rules\": ", 0), 0u) << text;
    EXPECT_NE(text.find("may have reached the tenant"), std::string::npos) << text;
    // Said in a user's words, and marked so that the host keeps the create in flight.
    EXPECT_NE(text.find("the connection ended before the answer came"), std::string::npos) << text;
    EXPECT_EQ(text.find("callback"), std::string::npos) << text;
    EXPECT_TRUE(created.outcome_unknown());
    EXPECT_NE(text.find("import it (cairn-lite import ADDRESS ID)"), std::string::npos) << text;
    EXPECT_EQ(Sent("POST", "/api/v2/rules"), 1u);
    // (On a reused connection libcurl may open a new one before it asks to
    // rewind, and is refused; so only the new case has a count to check.)
    if (!reused) {
      EXPECT_EQ(emulator_->connections_accepted(), connections_ + 1);
    }

    auto listed = RuleManager(*client_).List();
    ASSERT_TRUE(listed.ok());
    int named = 0;
    for (const auto& found : listed->Rules) named += found.GetName() == rule.GetName();
    EXPECT_EQ(named, 1);  // the tenant made it once
  }
}

TEST_F(DroppedConnectionTest, UpdateIsNotSentAgain) {
  const std::string id = CreateRule("patched");
  PrepareConnection(true);
  DropAfterActing("PATCH", "/api/v2/rules/" + id);
  Rule patch;
  patch.Enabled = false;
  auto updated = RuleManager(*client_).Update(id, patch);
  ASSERT_FALSE(updated.ok());
  EXPECT_NE(updated.message().find("so it was not sent again"), std::string::npos)
      << updated.message();
  EXPECT_EQ(updated.message().find("import"), std::string::npos) << updated.message();
  EXPECT_TRUE(updated.outcome_unknown());
  EXPECT_EQ(Sent("PATCH", "/api/v2/rules/" + id), 1u);
}

TEST_F(DroppedConnectionTest, IdempotentRequestsAreSentOnceMoreOnAReusedConnection) {
  const std::string id = CreateRule("kept");
  const std::string rule_path = "/api/v2/rules/" + id;

  PrepareConnection(true);
  DropAfterActing("GET", rule_path);
  auto read = RuleManager(*client_).Read(id);
  EXPECT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(Sent("GET", rule_path), 2u);

  PrepareConnection(true);
  DropAfterActing("PUT", "/api/v2/rules-configs/k");
  RuleConfig config;
  config.Value = "v";
  EXPECT_TRUE(RuleConfigManager(*client_).Upsert("k", config).ok());
  EXPECT_EQ(Sent("PUT", "/api/v2/rules-configs/k"), 2u);

  // The first DELETE removed it, so the second finds nothing: a delete
  // treats that as done.
  PrepareConnection(true);
  DropAfterActing("DELETE", rule_path);
  auto deleted = RuleManager(*client_).Delete(id);
  EXPECT_TRUE(IsNotFound(deleted)) << deleted.message();
  EXPECT_EQ(Sent("DELETE", rule_path), 2u);
  EXPECT_TRUE(IsNotFound(RuleManager(*client_).Read(id).status()));
}

}  // namespace
}  // namespace management
