// An interrupt while a command only reads a slow tenant: the reads end at
// once and the command says, in one line, that nothing was changed.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace acceptance {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the tenant has seen a read of a rule, or of their listing, since
// the journal was cleared.
bool ReadingRules(Harness& h) {
  for (const auto& e : h.tenant().Journal()) {
    if (e.method == "GET" && e.path.rfind("/api/v2/rules", 0) == 0) return true;
  }
  return false;
}

TEST(InterruptAcceptance, AnInterruptedPlanSaysInOneLineThatNothingChanged) {
  Harness h;
  Json rules = Json::object();
  for (int i = 0; i < 6; ++i) {
    const std::string name = "rule" + std::to_string(i);
    rules[name] = {{"name", name}, {"script", "function (u, c, cb) { cb(null, u, c); }"}};
  }
  h.WriteConfig({{"ossel_rule", rules}});
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  const std::string state = Slurp(h.dir() + "/cairn.state.json");

  // Two reads at a time, each held 3 s by the tenant: the interrupt comes
  // while reads are in flight and others wait.
  h.tenant().SetLatencyMs(3000);
  h.tenant().ClearJournal();
  const pid_t pid = h.StartCairnLite({"plan", "--parallelism", "2"});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 2000 && !ReadingRules(h); ++i) ::usleep(10'000);
  ASSERT_TRUE(ReadingRules(h));
  ::kill(pid, SIGINT);
  const CommandResult r = h.FinishCairnLite(pid);
  h.tenant().SetLatencyMs(0);

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: interrupted while reading the tenant; nothing was changed\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Slurp(h.dir() + "/cairn.state.json"), state);
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
}

}  // namespace
}  // namespace acceptance
