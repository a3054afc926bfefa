#include "plugin_server/message_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "plugin_server/answer_writer.h"
#include "plugin_server/line_reader.h"
#include "plugin_server/rpc_message.h"
#include "plugin_server/thread_pool.h"

namespace plugin_server {
namespace {

using nlohmann::json;

// Wakes the reader when the host stops taking answers, so the loop does not
// wait for input nobody will answer.
class StopSignal {
 public:
  common::Status Open() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      return common::Status::Error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    return {};
  }
  ~StopSignal() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int read_fd() const { return fds_[0]; }
  void Raise() {
    if (raised_.exchange(true)) return;
    const char byte = 1;
    (void)!::write(fds_[1], &byte, 1);
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> raised_{false};
};

bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

// A request that can no longer be served still gets its answer, unless it
// is a notification or not even the answer fits in memory.
template <class Write>
void AnswerFailure(const std::optional<json>& reply_id, const char* what, const Write& write) {
  if (!reply_id) return;
  try {
    write(
        EncodeAnswer(*reply_id, RpcError{kInternalError, std::string("Internal error: ") + what}));
  } catch (...) {
  }
}

// The one place exceptions are caught: whatever the dispatcher (and any
// resource callback below it) throws, and running out of memory while
// decoding or encoding, becomes an internal-error answer.
void HandleLine(Dispatcher& dispatcher, const std::string& line, std::size_t max_depth,
                AnswerWriter& writer, StopSignal& stop) {
  auto write = [&](const std::string& answer) {
    if (!writer.Write(answer).ok()) stop.Raise();
  };
  std::optional<json> reply_id;
  try {
    DecodedMessage decoded = DecodeRequest(line, max_depth);
    if (auto* rejection = std::get_if<Rejection>(&decoded)) {
      write(EncodeAnswer(rejection->id, rejection->error));
      return;
    }
    auto& request = std::get<Request>(decoded);
    reply_id = request.id;
    RpcResult result = dispatcher.Dispatch(request.method, request.params);
    if (!reply_id) return;  // notifications are never answered
    write(EncodeAnswer(*reply_id, result));
  } catch (const std::exception& e) {
    AnswerFailure(reply_id, e.what(), write);
  } catch (...) {
    AnswerFailure(reply_id, "the plug-in failed", write);
  }
}

// Writes an empty line every `interval` while any request is in flight,
// until stopped.
class KeepAlive {
 public:
  KeepAlive(AnswerWriter& writer, std::chrono::milliseconds interval)
      : writer_(writer), interval_(interval), thread_([this] { Run(); }) {}
  ~KeepAlive() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  void Started() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
  void Finished() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stopped_; })) {
      if (in_flight_.load(std::memory_order_relaxed) > 0) (void)writer_.Write("\n");
    }
  }

  AnswerWriter& writer_;
  const std::chrono::milliseconds interval_;
  std::atomic<int> in_flight_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

MessageLoop::MessageLoop(Dispatcher& dispatcher, ServeOptions options)
    : dispatcher_(dispatcher), options_(options) {}

common::Status MessageLoop::Run(int in_fd, int out_fd) {
  StopSignal stop;
  if (auto status = stop.Open(); !status.ok()) return status;
  AnswerWriter writer(out_fd);
  // Declared before the pool, whose tasks tell it when they end.
  KeepAlive keep_alive(writer, options_.keep_alive_interval);
  ThreadPool pool(options_.max_queued_messages);
  if (auto status = pool.Start(EffectiveThreadCount(options_)); !status.ok()) return status;

  const std::string oversized = EncodeAnswer(
      nullptr,
      RpcError{kInvalidRequest, "Invalid Request: message longer than " +
                                    std::to_string(options_.max_message_bytes) + " bytes"});
  LineReader reader(in_fd, options_.max_message_bytes, stop.read_fd());
  common::Status read_status;
  while (!writer.failed()) {
    auto frame = reader.Next();
    if (!frame.ok()) {
      read_status = frame.status();
      break;
    }
    if (frame->kind == Frame::Kind::kEnd) break;
    if (frame->kind == Frame::Kind::kOversized) {
      (void)writer.Write(oversized);
      continue;
    }
    if (IsBlank(frame->text)) continue;
    keep_alive.Started();
    const bool submitted =
        pool.Submit([this, &writer, &stop, &keep_alive, line = std::move(frame->text)] {
          HandleLine(dispatcher_, line, options_.max_nesting_depth, writer, stop);
          keep_alive.Finished();
        });
    if (!submitted) keep_alive.Finished();
  }
  if (options_.on_input_closed) options_.on_input_closed();
  // Nobody can read answers any more: finish what runs, start nothing new.
  if (writer.failed()) pool.DiscardQueued();
  pool.Close();
  if (writer.failed()) return writer.failure();
  return read_status;
}

}  // namespace plugin_server
