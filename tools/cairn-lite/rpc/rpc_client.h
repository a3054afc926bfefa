// JSON-RPC 2.0 over the plug-in's pipes, with many calls in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/status.h"
#include "rpc/plugin_process.h"
#include "text/json_text.h"

namespace cairn_lite {

// How long a call waits while the plug-in writes nothing at all.
inline constexpr std::chrono::seconds kDefaultInactivityLimit{600};

class RpcClient {
 public:
  // A call fails once the plug-in has written nothing (no answer to any
  // call) for `inactivity_limit` since it was sent or since the plug-in
  // last wrote; zero waits for ever.
  explicit RpcClient(std::unique_ptr<PluginProcess> process,
                     std::chrono::milliseconds inactivity_limit = kDefaultInactivityLimit);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends one request and waits for its answer's `result`. A JSON-RPC error
  // answer, a plug-in that dies and one that stays silent past the
  // inactivity limit are errors. A request the plug-in would refuse for its
  // size or depth is not sent. `sent`, when given, tells whether the whole
  // request reached the plug-in's input.
  common::StatusOr<Json> Call(const std::string& method, const Json& params, bool* sent = nullptr);

  // Ends the plug-in: closes its input, waits a few seconds, then kills it.
  void Shutdown();
  // Closes the plug-in's input: it cancels what it is doing, answers the
  // calls in flight and ends. No call can be sent after it.
  void CloseInput();

 private:
  // Each call waits on its own lock and condition, so an answer wakes one
  // thread and the callers do not queue on the table's lock to sleep.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> failed;  // no answer will come, and why
    Json answer;
  };

  using Clock = std::chrono::steady_clock;

  void ReadLoop();
  Clock::time_point LastHeard() const;
  // Writes one whole request line; false, with `why`, when it cannot.
  bool WriteLine(const std::string& line, std::string& why);
  // Waits for the answer to `id` within the inactivity limit; false when it
  // gave up (the call is forgotten and a late answer ignored).
  bool AwaitAnswer(long long id, Pending& pending, Clock::time_point sent_at);
  // Handles one line of the plug-in's output; false on a protocol fault.
  void HandleLine(const std::string& line);
  // No answer will come any more: every waiting call fails with `why`.
  void FailAll(const std::string& why);
  void FailAllLocked(const std::string& why);

  std::unique_ptr<PluginProcess> process_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::map<long long, std::shared_ptr<Pending>> pending_;
  std::set<long long> abandoned_;  // calls given up on; their answers are dropped
  long long next_id_ = 1;
  std::optional<std::string> dead_;  // why no more answers will come
  std::condition_variable dead_cv_;
  std::atomic<bool> stop_reading_{false};
  const std::chrono::milliseconds inactivity_limit_;
  std::atomic<Clock::rep> last_heard_{0};  // when the plug-in last wrote
  bool shut_down_ = false;
  std::thread reader_;
};

}  // namespace cairn_lite
