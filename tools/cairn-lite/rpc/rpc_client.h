// JSON-RPC 2.0 over the plug-in's pipes, with many calls in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/status.h"
#include "rpc/plugin_process.h"
#include "text/json_text.h"

namespace cairn_lite {

class RpcClient {
 public:
  explicit RpcClient(std::unique_ptr<PluginProcess> process);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends one request and waits for its answer's `result`. A JSON-RPC error
  // answer and a plug-in that dies are errors. A request the plug-in would
  // refuse for its size or depth is not sent. `sent`, when given, tells
  // whether the whole request reached the plug-in's input.
  common::StatusOr<Json> Call(const std::string& method, const Json& params, bool* sent = nullptr);

  // Ends the plug-in: closes its input, waits a few seconds, then kills it.
  void Shutdown();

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

  void ReadLoop();
  // Handles one line of the plug-in's output; false on a protocol fault.
  void HandleLine(const std::string& line);
  // No answer will come any more: every waiting call fails with `why`.
  void FailAll(const std::string& why);
  void FailAllLocked(const std::string& why);

  std::unique_ptr<PluginProcess> process_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::map<long long, std::shared_ptr<Pending>> pending_;
  long long next_id_ = 1;
  std::optional<std::string> dead_;  // why no more answers will come
  std::condition_variable dead_cv_;
  std::atomic<bool> stop_reading_{false};
  bool shut_down_ = false;
  std::thread reader_;
};

}  // namespace cairn_lite
