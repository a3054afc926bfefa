// In-process local tenant: an HTTPS server on loopback that answers the token
// endpoint and the Management API families the provider uses, with a request
// journal and fault injection for tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace ossel_emulator {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;         // 0: pick a free port
  std::string tls_dir;  // empty: a new temporary directory (removed by Stop when created by us)
  std::string client_id = "emulator-client";
  std::string client_secret;              // empty: a random secret
  std::optional<int> expires_in = 86400;  // token lifetime; nullopt: answer without expires_in
  bool accept_basic_auth = true;          // client credentials in the Authorization header
  bool accept_form_auth = true;           // client credentials as form fields
};

struct JournalEntry {
  std::string method, path, query;
  std::map<std::string, std::string> headers;
  std::string body;
};

struct FaultRule {
  std::string method;  // empty: any
  std::string path;    // exact path, e.g. "/api/v2/rules/rul_1"; a trailing "*" matches a prefix
  int status = 500;
  std::string body;
  std::map<std::string, std::string> headers;
  int delay_ms = 0;
  int times = 1;                 // times < 0: for ever
  bool drop_connection = false;  // close the connection without an answer
  // Carry the request out as usual, then close the connection without the answer.
  bool drop_after_acting = false;
  // Carry the request out as usual, then give this rule's answer instead of a 2xx one.
  bool answer_after_acting = false;
};

// How the builds of actions started from now on go (docs/emulator.md).
struct ActionBuild {
  int delay_ms = 20;
  int reads = 0;                  // reads of the action answered "building" first
  std::string outcome = "built";  // "built", "failed" or "never"
};

class Emulator {
 public:
  static common::StatusOr<std::unique_ptr<Emulator>> Start(Options options);
  ~Emulator();  // stops
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Stop();
  int port() const;
  std::string domain() const;    // "localhost:PORT": what a provider is configured with
  std::string base_url() const;  // "https://localhost:PORT"
  std::string ca_path() const;   // PEM of the generated certificate authority
  const std::string& client_id() const;
  const std::string& client_secret() const;

  std::vector<JournalEntry> Journal() const;
  void ClearJournal();
  void AddFault(FaultRule rule);
  void ClearFaults();
  void SetLatencyMs(int ms);
  // The tenant's rate limit: a bucket of `burst` requests refilled at `rate`
  // per second (docs/emulator.md); ClearRateLimit ends it.
  void SetRateLimit(double rate, int burst);
  void ClearRateLimit();
  int rate_limited() const;  // API requests answered 429 by the bucket
  void Reset();              // a new tenant's store; empties the journal and faults
  void SetActionBuild(const ActionBuild& build);

  int token_requests() const;        // tokens issued so far
  int connections_accepted() const;  // TLS connections accepted so far
  void ExpireTokens();               // makes every issued token invalid (expired)

  struct Impl;

 private:
  explicit Emulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ossel_emulator
