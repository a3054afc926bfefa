// Grants created while their clients and APIs are being deleted: no grant may
// outlive what it refers to, and the families' locks must not deadlock.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpsClient;

// Races four threads that create client grants against two threads that delete most of the clients
// and APIs those grants refer to. After the joins, the remaining grants must refer only to the
// clients and APIs that were kept. A deadlock between the families would show as a test that never
// finishes.
class EmulatorGrantCascade : public test_support::EmulatorTest {};

TEST_F(EmulatorGrantCascade, ConcurrentCreatesAndDeletesLeaveNoOrphans) {
  auto& emulator = *emulator_;
  constexpr int kClients = 8, kApis = 4, kKeptClients = 2, kKeptApis = 1;
  std::vector<std::string> clients, api_ids, audiences;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Api("POST", "clients", json{{"name", std::to_string(i)}}.dump())
                          .Json()
                          .value("client_id", ""));
  }
  for (int i = 0; i < kApis; ++i) {
    audiences.push_back("https://api/" + std::to_string(i));
    api_ids.push_back(Api("POST", "resource-servers", json{{"identifier", audiences[i]}}.dump())
                          .Json()
                          .value("id", ""));
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HttpsClient client(emulator);
      for (int i = 0; i < kClients * kApis; ++i) {
        // Each thread visits all 32 pairs but starts 7 further along than the one before: 0, 7, 14
        // and 21. Pair 13, for example, is client 13 % 8 = 5 with API 13 / 8 = 1.
        const int pair = (i + t * 7) % (kClients * kApis);
        json grant = {{"client_id", clients[pair % kClients]},
                      {"audience", audiences[pair / kClients]},
                      {"scope", json::array()}};
        const long status = client.Api("POST", "client-grants", grant.dump()).status;
        // All three are valid outcomes of the race: created, client or API already deleted, or the
        // grant already made by another thread.
        EXPECT_TRUE(status == 201 || status == 404 || status == 409) << status;
      }
    });
  }
  threads.emplace_back([&] {
    HttpsClient client(emulator);
    // Deletes clients 0 to 5; the last two are never touched and must keep their grants.
    for (int i = 0; i < kClients - kKeptClients; ++i) {
      EXPECT_EQ(client.Api("DELETE", "clients/" + clients[i], "").status, 204);
    }
  });
  threads.emplace_back([&] {
    HttpsClient client(emulator);
    for (int i = 0; i < kApis - kKeptApis; ++i) {
      EXPECT_EQ(client.Api("DELETE", "resource-servers/" + api_ids[i], "").status, 204);
    }
  });
  for (auto& thread : threads) thread.join();

  // The deleters work from the front, so the survivors are the tails of both lists.
  const std::set<std::string> kept_clients(clients.end() - kKeptClients, clients.end());
  const std::set<std::string> kept_audiences(audiences.end() - kKeptApis, audiences.end());
  json grants = Api("GET", "client-grants?per_page=100").Json();
  ASSERT_TRUE(grants.is_array()) << grants;
  for (const json& grant : grants) {
    EXPECT_TRUE(kept_clients.count(grant["client_id"].get<std::string>())) << grant;
    EXPECT_TRUE(kept_audiences.count(grant["audience"].get<std::string>())) << grant;
  }
  // Each surviving pair was tried by every creator while it could not be deleted.
  EXPECT_EQ(grants.size(), static_cast<std::size_t>(kKeptClients * kKeptApis));
}

}  // namespace
