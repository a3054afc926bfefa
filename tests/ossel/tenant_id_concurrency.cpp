// Tenant ids made on many threads at once: the counter is raised under a
// lock, so no two ids share a counter and none is skipped.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ossel/resource_ossel_tenant.h"

namespace ossel {
namespace {

TEST(TenantIdConcurrencyTest, IdsMadeAtOnceHaveDistinctConsecutiveCounters) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&made, t] {
        for (int i = 0; i < kEach; ++i) made[t].push_back(NewTenantId());
      });
    }
  }
  std::vector<unsigned long> counters;
  for (const auto& ids : made) {
    for (const auto& id : ids)
      counters.push_back(std::stoul(id.substr(id.size() - 8), nullptr, 16));
  }
  std::sort(counters.begin(), counters.end());
  ASSERT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kEach));
  for (std::size_t i = 1; i < counters.size(); ++i) {
    ASSERT_EQ(counters[i], counters[i - 1] + 1) << "at " << i;
  }
}

}  // namespace
}  // namespace ossel
