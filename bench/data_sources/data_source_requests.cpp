// Requests per data-source read, by kind, against a local tenant holding
// 1,000 applications: a host's plan adds these per data block. Prints one
// line per kind (requests per read, wall per read) and the total of a mix
// of 200 data sources. Not a timed test: figures only.
//   data_source_requests [--applications N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator.h"
#include "framework/provider_dispatcher.h"
#include "management/client.h"
#include "management/connection.h"
#include "management/management.h"
#include "management/resource_server.h"
#include "management/role.h"
#include "management/user.h"
#include "ossel/provider.h"

namespace {

using nlohmann::json;

// Seeds a local tenant through the management client, then reads data sources through the provider
// dispatcher and counts the API requests that those reads cause. For each kind, main notes the
// request count and the clock, dispatches one read per config and prints the differences divided
// by the number of reads. The configs are filled in by row index from ids gathered while seeding,
// so the rows of the table and the code that fills them must change together. A failed seeding
// step or a read that reports diagnostics ends the process through Fail, so the totals line is
// printed only after every read passed.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "data_source_requests: %s\n", what.c_str());
  std::exit(1);
}

// Stops at the first failed step. Going on would leave an id list shorter than the kEach entries
// that the configs index later.
void Check(const common::Status& status, const std::string& what) {
  if (!status.ok()) Fail(what + ": " + status.message());
}

// Counts since the emulator started, so callers subtract an earlier value. rfind with position 0
// can match only at the very start of the path, so a path such as /oauth/token adds nothing.
std::size_t ApiRequests(const ossel_emulator::Emulator& emulator) {
  std::size_t count = 0;
  for (const auto& entry : emulator.Journal()) count += entry.path.rfind("/api/v2/", 0) == 0;
  return count;
}

// One row of the report. The number of configs is also the divisor for the averages, so each kind
// needs at least one.
struct Kind {
  std::string label;
  std::string type;
  std::vector<json> configs;  // one read each
};

}  // namespace

int main(int argc, char** argv) {
  int applications = 1000;
  // Stops one short of the end so that argv[i + 1] exists; a flag given last, without its value,
  // is ignored. If the flag is repeated, the last one wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--applications") == 0) applications = std::atoi(argv[i + 1]);
  }
  auto started = ossel_emulator::Emulator::Start({});
  if (!started.ok()) Fail(started.status().message());
  auto& emulator = **started;
  ::setenv("SSL_CERT_FILE", emulator.ca_path().c_str(), 1);
  // SSL_CERT_FILE is set before this, so that TLS connections to the emulator can be verified
  // against its own CA file.
  auto api = management::New(emulator.domain(), emulator.client_id(), emulator.client_secret());
  if (!api.ok()) Fail(api.status().message());
  const management::Management& m = **api;

  constexpr int kEach = 20;
  std::vector<std::string> client_ids, connection_ids, api_ids, role_ids, user_ids;
  for (int i = 0; i < applications; ++i) {
    management::Client client;
    client.Name = "app-" + std::to_string(i);
    Check(management::ClientManager(m).Create(client), "seeding applications");
    // Picks applications spread evenly over the tenant. With 1000 applications and kEach = 20 the
    // step is 50, so app-49, app-99 and so on up to app-999 are kept, 20 in all.
    if (i % (applications / kEach) == applications / kEach - 1) {
      // Create writes the new id back into the record, which is why it can be read here once Check
      // has passed. The other seeding steps do the same.
      client_ids.push_back(*client.ClientID);
    }
  }
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    management::Connection connection;
    connection.Name = "db-" + n;
    connection.Strategy = "ossel";
    Check(management::ConnectionManager(m).Create(connection), "seeding connections");
    connection_ids.push_back(*connection.ID);
    management::ResourceServer server;
    server.Name = "api-" + n;
    server.Identifier = "https://api-" + n + ".example.com/v1";
    Check(management::ResourceServerManager(m).Create(server), "seeding APIs");
    api_ids.push_back(*server.ID);
    management::Role role;
    role.Name = "role-" + n;
    Check(management::RoleManager(m).Create(role), "seeding roles");
    role_ids.push_back(*role.ID);
    management::User user;
    user.Connection = "Username-Password-Authentication";
    user.Email = "user-" + n + "@example.com";
    user.Password = "Secret-123";
    Check(management::UserManager(m).Create(user), "seeding users");
    user_ids.push_back(*user.ID);
  }

  framework::ProviderDispatcher dispatcher(ossel::Provider());
  // Has to come before the reads: it gives the provider the tenant's domain and credentials.
  dispatcher.Dispatch("configure_provider", {{"config",
                                              {{"domain", emulator.domain()},
                                               {"client_id", emulator.client_id()},
                                               {"client_secret", emulator.client_secret()}}}});

  // The loop below addresses these rows by position, so a row added or moved here needs its index
  // changed there.
  std::vector<Kind> kinds = {
      {"tenant", "ossel_tenant", {}},
      {"application by client_id", "ossel_client", {}},
      {"application by name", "ossel_client", {}},
      {"connection by connection_id", "ossel_connection", {}},
      {"connection by name", "ossel_connection", {}},
      {"API by resource_server_id", "ossel_resource_server", {}},
      {"API by identifier", "ossel_resource_server", {}},
      {"role by role_id", "ossel_role", {}},
      {"role by name", "ossel_role", {}},
      {"user by user_id", "ossel_user", {}},
      {"application list", "ossel_clients", {}},
  };
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    kinds[0].configs.push_back(json::object());
    kinds[1].configs.push_back({{"client_id", client_ids[i]}});
    // Rebuilds the names of the applications picked while seeding: i = 0 gives app-49 and i = 19
    // gives app-999. Reads by name and by client_id therefore look for the same applications.
    kinds[2].configs.push_back(
        {{"name", "app-" + std::to_string((i + 1) * (applications / kEach) - 1)}});
    kinds[3].configs.push_back({{"connection_id", connection_ids[i]}});
    kinds[4].configs.push_back({{"name", "db-" + n}});
    kinds[5].configs.push_back({{"resource_server_id", api_ids[i]}});
    kinds[6].configs.push_back({{"identifier", "https://api-" + n + ".example.com/v1"}});
    kinds[7].configs.push_back({{"role_id", role_ids[i]}});
    kinds[8].configs.push_back({{"name", "role-" + n}});
    kinds[9].configs.push_back({{"user_id", user_ids[i]}});
    // The list gets two reads where the other kinds get 20, which makes 10 * 20 + 2 = 202 reads.
    if (i < 2) kinds[10].configs.push_back({{"name_filter", "app-1"}});
  }

  std::printf("tenant: %d applications, %d each of connections, APIs, roles, users\n", applications,
              kEach);
  std::printf("%-30s %6s %14s %14s\n", "kind", "reads", "requests/read", "wall ms/read");
  std::size_t reads = 0, requests = 0;
  double wall_ms = 0;
  for (const Kind& kind : kinds) {
    // Taken before the clock starts, as the count after the reads is taken once the time is known,
    // so walking the journal is not part of the wall time.
    const std::size_t before = ApiRequests(emulator);
    const auto start = std::chrono::steady_clock::now();
    for (const json& config : kind.configs) {
      const auto answer =
          dispatcher.Dispatch("read_data_source", {{"type", kind.type}, {"config", config}});
      // Throws std::bad_variant_access if the dispatcher answers with something other than JSON.
      const json& result = std::get<json>(answer);
      // Any diagnostic ends the run, because a read that failed early would make its kind look
      // cheaper than it is.
      if (!result["diagnostics"].empty()) Fail(kind.label + ": " + result["diagnostics"].dump());
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::size_t sent = ApiRequests(emulator) - before;
    const double n = static_cast<double>(kind.configs.size());
    std::printf("%-30s %6zu %14.2f %14.3f\n", kind.label.c_str(), kind.configs.size(),
                static_cast<double>(sent) / n, ms / n);
    // The last line averages over reads, not over kinds, so the two list reads weigh far less than
    // a kind with 20.
    reads += kind.configs.size();
    requests += sent;
    wall_ms += ms;
  }
  std::printf("%-30s %6zu %14.2f %14.3f\n", "all (one after another)", reads,
              static_cast<double>(requests) / static_cast<double>(reads),
              wall_ms / static_cast<double>(reads));
  return 0;
}
