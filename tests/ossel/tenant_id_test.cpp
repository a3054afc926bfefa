// The local id of ossel_tenant: its form, and a counter that keeps ids made
// in the same instant apart.
#include <gtest/gtest.h>
#include <chrono>
#include <regex>
#include <string>

#include "ossel/resource_ossel_tenant.h"

namespace ossel {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(TenantIdTest, TimeToTheTenThousandthAndEightHexDigitsOfCounter) {
  const sys_days day = std::chrono::year{2026} / 12 / 21;
  const struct {
    std::chrono::system_clock::time_point now;
    std::uint32_t counter;
    const char* id;
  } cases[] = {
      {day + 2h + 40min + 5s + 123456us, 1, "cairn-20261221024005123400000001"},
      {day, 0xabcdef12u, "cairn-202612210000000000abcdef12"},
      {day + 23h + 59min + 59s + 999999us, 0xffffffffu, "cairn-202612212359599999ffffffff"},
      {sys_days(std::chrono::year{1999} / 1 / 2) + 3s + 50us, 16,
       "cairn-19990102000003000000000010"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TenantId(c.now, c.counter), c.id);
  }
}

TEST(TenantIdTest, EachNewIdRaisesTheCounterByOne) {
  const std::string first = NewTenantId();
  const std::string second = NewTenantId();
  const std::regex form("cairn-[0-9]{18}[0-9a-f]{8}");
  ASSERT_TRUE(std::regex_match(first, form)) << first;
  ASSERT_TRUE(std::regex_match(second, form)) << second;
  const auto counter = [](const std::string& id) {
    return std::stoul(id.substr(id.size() - 8), nullptr, 16);
  };
  EXPECT_EQ(counter(second), counter(first) + 1);
}

// Deleting forgets the handle without a client at all, so no request can be
// made and an unreachable tenant does not matter.
TEST(TenantDeleteTest, ForgetsTheHandleWithoutTouchingTheClient) {
  const framework::Resource resource = newTenant();
  framework::ResourceData d(resource.schema, nlohmann::json::object(), nullptr, {},
                            "cairn-202612210000000000000001", false);
  EXPECT_TRUE(resource.del(d, std::any()).ok());
  EXPECT_EQ(d.Id(), "");
}

}  // namespace
}  // namespace ossel
