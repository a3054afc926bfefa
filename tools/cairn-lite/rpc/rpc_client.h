// JSON-RPC 2.0 over the plug-in's pipes, with many calls in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "rpc/plugin_process.h"
#include "text/json_text.h"

namespace cairn_lite {

// How long a call waits while the plug-in writes nothing at all.
inline constexpr std::chrono::seconds kDefaultInactivityLimit{600};

// One member of a request's parameters. It refers to the caller's value,
// which is written straight into the request line, never copied.
class RpcParam {
 public:
  RpcParam(const char* key, const Json& value) : key_(key), json_(&value) {}
  RpcParam(const char* key, const std::string& text) : key_(key), text_(&text) {}
  // An array of values written as their compact texts, never parsed.
  RpcParam(const char* key, const std::vector<CompactJson>& items) : key_(key), items_(&items) {}

  const char* key() const { return key_; }
  // Null for a text member or an array of compact values.
  const Json* json() const { return json_; }
  const std::string* text() const { return text_; }
  const std::vector<CompactJson>* items() const { return items_; }

 private:
  const char* key_;
  const Json* json_ = nullptr;
  const std::string* text_ = nullptr;
  const std::vector<CompactJson>* items_ = nullptr;
};

// The parameters object of a request, member by member.
using RpcParams = std::initializer_list<RpcParam>;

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
  // request reached the plug-in's input; `error_code`, the code of an error
  // answer. `filter`, when given, sees the answer as it is parsed and may
  // drop parts of it (see ParseMessage), so that a large answer need not be
  // held whole; it is called on the thread that reads the answer.
  common::StatusOr<Json> Call(const std::string& method, RpcParams params, bool* sent = nullptr,
                              std::optional<long long>* error_code = nullptr,
                              Json::parser_callback_t filter = nullptr);

  // What an asynchronous call ends with: its result or error, and whether
  // the request reached the plug-in, as Call gives them.
  using Completion = std::function<void(common::StatusOr<Json>, bool sent)>;
  // Sends one request like Call and returns at once. `done` runs once, on
  // the thread that finds the call over (one in AwaitCompletions or in a
  // Call reading the output), outside every lock; it must not call the
  // plug-in.
  void CallAsync(const std::string& method, RpcParams params, Completion done);
  // Reads the plug-in's output (or waits for the call that reads it) and
  // runs the completions of the asynchronous calls that are over, until one
  // ran or `most` passed. False at once when none is in flight.
  bool AwaitCompletions(std::chrono::milliseconds most);

  // Ends the plug-in: closes its input, waits a few seconds, then kills it.
  void Shutdown();
  // Closes the plug-in's input: it cancels what it is doing, answers the
  // calls in flight and ends. No call can be sent after it.
  void CloseInput();
  // After CloseInput: a plug-in still running once its grace is over is
  // killed, and the calls still waiting fail saying so.
  void KillAfterGrace();

 private:
  using Clock = std::chrono::steady_clock;

  // A call's answer, or why none will come; guarded by `mu_`. Each call
  // waits on its own condition, so an answer wakes only its caller.
  struct Pending {
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> failed;  // no answer will come, and why
    Json answer;
    Json::parser_callback_t filter;  // applied while the answer is parsed
    // Whether the request line left for the plug-in's input.
    enum class Delivery { kQueued, kWritten, kUnsent } delivery = Delivery::kQueued;
    std::string write_fault;  // with kUnsent: the plug-in stopped reading
    Clock::time_point unsent_at;
    Clock::time_point sent_at;
    // Set for an asynchronous call, which nobody waits for.
    Completion completion;
    std::string method;
  };

  // Registers a call and queues its line; an error when it cannot be sent.
  common::StatusOr<long long> Start(const std::string& method, RpcParams params,
                                    const std::shared_ptr<Pending>& pending);
  // When a call still waiting gives up on its answer.
  Clock::time_point DeadlineOf(const Pending& pending) const;
  // Under `mu_`, once the call is over (`answered` false: its deadline
  // passed): its error, or nothing when the answer came and its result is
  // to be read (ResultOf, outside the lock). Sets `sent`.
  std::optional<common::Status> ConcludeLocked(long long id, Pending& pending, bool answered,
                                               bool& sent);
  // Under `lock` on `mu_`: runs the completions of the asynchronous calls
  // that are over, the lock let go meanwhile; whether any ran.
  bool RunCompletions(std::unique_lock<std::mutex>& lock);

  Clock::time_point LastHeard() const;
  // Queues a request line for the plug-in's input. The call that finds no
  // writer at work becomes it and writes every line queued, those that
  // arrive meanwhile included, several in one write: one stream, and the
  // plug-in wakes once for a batch rather than once a line. The others go
  // on at once; their Pending says what became of the line.
  void Send(std::string line, const std::shared_ptr<Pending>& pending);
  // Writes `text` whole; false, with `why` when the plug-in stopped
  // reading, when it cannot.
  bool WriteAll(const std::string& text, std::string& why);
  // Waits, holding `lock` on `mu_`, until `pending` is answered or failed
  // or `deadline()` passes; false when it passed. There is no reader
  // thread: a waiting call that finds nobody reading the plug-in's output
  // reads it itself, hands the other calls their answers and keeps its own.
  template <typename Deadline>
  bool AwaitAnswer(std::unique_lock<std::mutex>& lock, Pending& pending, Deadline deadline);
  // One poll and read of the plug-in's output, by the call holding the
  // reader's turn; waits at most `timeout`.
  void ReadOnce(std::chrono::milliseconds timeout);
  // Under `mu_`: the reader's turn passes from `from` (null: from
  // AwaitCompletions) to a call that still waits.
  void PassReadersTurnLocked(const Pending* from);
  // Hands on every whole line in `buffer_`.
  void FrameLines();
  // Handles one line of the plug-in's output.
  void HandleLine(std::string_view line);
  // The plug-in's output ended or failed: every waiting call fails.
  void OutputEnded();
  // No answer will come any more: every waiting call fails with `why`.
  void FailAll(const std::string& why);
  void FailAllLocked(const std::string& why);

  std::unique_ptr<PluginProcess> process_;
  // Guards the queue of lines for the plug-in's input and its writer.
  std::mutex write_mu_;
  std::condition_variable writer_idle_cv_;
  std::string queued_lines_;
  std::vector<std::shared_ptr<Pending>> queued_calls_;
  bool writing_ = false;
  std::string input_fault_;  // the plug-in stopped reading: nothing more is written
  std::mutex mu_;
  std::map<long long, std::shared_ptr<Pending>> pending_;
  std::map<long long, std::shared_ptr<Pending>> async_;  // asynchronous calls not concluded
  std::condition_variable pump_cv_;  // the reader's turn is free for AwaitCompletions
  std::set<long long> abandoned_;    // calls given up on; their answers are dropped
  long long next_id_ = 1;
  std::optional<std::string> dead_;  // why no more answers will come
  bool reading_ = false;             // a call holds the reader's turn
  std::condition_variable reader_done_cv_;
  bool stop_reading_ = false;
  // Bytes read and not yet framed; only the call holding the reader's turn
  // touches them, and the turn passes under `mu_`.
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of `buffer_` known to hold no line feed
  bool framed_handshake_rest_ = false;
  const std::chrono::milliseconds inactivity_limit_;
  std::atomic<Clock::rep> last_heard_{0};  // when the plug-in last wrote
  bool shut_down_ = false;
  std::optional<std::string> kill_reason_;  // set while KillAfterGrace kills
};

}  // namespace cairn_lite
