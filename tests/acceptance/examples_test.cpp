// Every configuration under examples/ applies against the local tenant and
// converges: the next plan is empty; destroy leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace acceptance {
namespace {

namespace fs = std::filesystem;

TEST(Examples, EachAppliesConvergesAndDestroys) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(REPO_DIR) / "examples")) {
    const fs::path file = entry.path() / "main.cairn.json";
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(file.string());
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const Json config = Json::parse(text.str());
    Harness h;
    h.WriteWholeConfig(config);
    const CommandResult apply = h.CairnLite({"apply"});
    ASSERT_EQ(apply.exit_code, 0) << apply.err << apply.out;
    const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
    EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
    const CommandResult destroy = h.CairnLite({"destroy"});
    EXPECT_EQ(destroy.exit_code, 0) << destroy.err;
    EXPECT_TRUE(h.State()["resources"].empty());
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

}  // namespace
}  // namespace acceptance
