// Many clients, each on its own connection, against one emulator.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpsClient;

// Lets eight threads create and list rules at once, each over its own connection, then reads the
// store after all have joined. The number of 201 answers, the listed rules, and their distinct ids
// and orders must agree, which shows that no write was lost or doubled.
class EmulatorConcurrent : public test_support::EmulatorTest {};

TEST_F(EmulatorConcurrent, ParallelWritersKeepTheStoreConsistent) {
  auto& emulator = *emulator_;
  constexpr int kThreads = 8;
  constexpr int kRulesEach = 10;
  std::vector<std::thread> threads;
  // Each thread increments only its own element, and the sum is taken after the joins, so no lock
  // is needed.
  std::vector<int> created(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HttpsClient client(emulator);
      for (int i = 0; i < kRulesEach; ++i) {
        // Every thread also tries one name all others use: exactly one may win.
        std::string name =
            i == 0 ? "shared name" : "rule " + std::to_string(t) + "-" + std::to_string(i);
        auto answer = client.Api("POST", "rules", json{{"name", name}, {"script", "s"}}.dump());
        if (answer.status == 201) ++created[t];
        client.Api("GET", "rules?include_totals=true");
      }
    });
  }
  for (auto& thread : threads) thread.join();

  int total_created = 0;
  for (int n : created) total_created += n;
  // Nine private names for each of 8 threads plus one winner of the shared name: 8 * 9 + 1 = 73.
  EXPECT_EQ(total_created, kThreads * (kRulesEach - 1) + 1);

  HttpsClient reader(emulator);
  // The page size must exceed those 73 rules, or the comparison would see a partial list.
  json all = reader.Api("GET", "rules?per_page=100").Json();
  ASSERT_TRUE(all.is_array());
  EXPECT_EQ(static_cast<int>(all.size()), total_created);
  std::set<std::string> ids;
  std::set<int> orders;
  for (const json& rule : all) {
    ids.insert(rule["id"].get<std::string>());
    orders.insert(rule["order"].get<int>());
  }
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_EQ(orders.size(), all.size());  // assigned positions never collide
  EXPECT_GE(emulator.connections_accepted(), kThreads);
}

}  // namespace
