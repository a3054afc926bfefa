#include "plugin_server/message_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "plugin_server/answer_writer.h"
#include "plugin_server/rpc_message.h"
#include "plugin_server/shared_line_reader.h"
#include "transport/event_loop.h"
#include "transport/fiber.h"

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
template <class Writer, class OnWriteFailure>
void HandleLine(Dispatcher& dispatcher, const std::string& line, std::size_t max_depth,
                Writer& writer, const OnWriteFailure& write_failed) {
  auto write = [&](const std::string& answer) {
    if (!writer.Write(answer).ok()) write_failed();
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

// The threads that serve requests, the loop's own among them. Each one waits
// for input, serves what it took and waits again; one more starts whenever a
// thread takes a request and none is left waiting, up to the limit, so
// threads are started only as far as requests overlap.
class Servers {
 public:
  Servers(Dispatcher& dispatcher, const ServeOptions& options, SharedLineReader& input,
          AnswerWriter& writer, StopSignal& stop, KeepAlive& keep_alive)
      : dispatcher_(dispatcher),
        options_(options),
        input_(input),
        writer_(writer),
        stop_(stop),
        keep_alive_(keep_alive),
        max_threads_(EffectiveThreadCount(options)),
        oversized_(EncodeAnswer(
            nullptr,
            RpcError{kInvalidRequest, "Invalid Request: message longer than " +
                                          std::to_string(options.max_message_bytes) + " bytes"})) {}
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // Serves on the calling thread too, and returns once input is over and
  // every request taken is answered.
  common::Status Run() {
    Serve();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    return read_status_;
  }

 private:
  void Serve() {
    for (;;) {
      bool others_waiting = true;
      auto frame = input_.Next(&others_waiting);
      if (!frame.ok() || frame->kind == Frame::Kind::kEnd) {
        InputOver(frame.ok() ? common::Status() : frame.status());
        return;
      }
      if (!others_waiting) StartOne();
      if (frame->kind == Frame::Kind::kOversized) {
        if (!writer_.Write(oversized_).ok()) stop_.Raise();
        continue;
      }
      if (IsBlank(frame->text)) continue;
      keep_alive_.Started();
      HandleLine(dispatcher_, frame->text, options_.max_nesting_depth, writer_,
                 [this] { stop_.Raise(); });
      keep_alive_.Finished();
    }
  }

  void StartOne() {
    std::lock_guard lock(mutex_);
    if (closing_ || threads_.size() + 1 >= max_threads_) return;  // the caller's counts
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      // Fewer threads serve; the ones there are still take every request.
    }
  }

  // The first thread to see the end runs the hook, while the others may
  // still serve what they took.
  void InputOver(common::Status status) {
    {
      std::lock_guard lock(mutex_);
      if (input_over_) return;
      input_over_ = true;
      read_status_ = std::move(status);
    }
    if (options_.on_input_closed) options_.on_input_closed();
  }

  Dispatcher& dispatcher_;
  const ServeOptions& options_;
  SharedLineReader& input_;
  AnswerWriter& writer_;
  StopSignal& stop_;
  KeepAlive& keep_alive_;
  const std::size_t max_threads_;
  const std::string oversized_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  bool closing_ = false;
  bool input_over_ = false;
  common::Status read_status_;
};

std::string OversizedAnswer(const ServeOptions& options) {
  return EncodeAnswer(
      nullptr, RpcError{kInvalidRequest, "Invalid Request: message longer than " +
                                             std::to_string(options.max_message_bytes) + " bytes"});
}

// The requests on fibers of one event loop: input is read on the loop, each
// request runs on a fiber of its own, and its answer is written from there,
// so a request costs no thread switch. The loop's thread only, but for Run.
class FiberServers {
 public:
  FiberServers(Dispatcher& dispatcher, const ServeOptions& options, transport::EventLoop& loop,
               int in_fd, AnswerWriter& writer)
      : dispatcher_(dispatcher),
        options_(options),
        loop_(loop),
        in_fd_(in_fd),
        writer_(writer),
        reader_(in_fd, options.max_message_bytes),
        max_in_flight_(EffectiveThreadCount(options)),
        oversized_(OversizedAnswer(options)),
        result_(std::make_shared<std::promise<std::optional<common::Status>>>()) {}
  FiberServers(const FiberServers&) = delete;
  FiberServers& operator=(const FiberServers&) = delete;

  // Any thread but the loop's: serves until input is over and every request
  // taken is answered. Nothing when the loop cannot watch the input (a
  // regular file): nothing was read then.
  std::optional<common::Status> Run() {
    auto served = result_->get_future();
    loop_.Post([this] { Start(); });
    return served.get();
  }

  // The answers (and keep-alive lines) of one turn of the loop go out in
  // one write, before the loop waits again.
  common::Status Write(std::string_view line) {
    if (writer_.failed()) return writer_.failure();
    if (!flush_scheduled_) {
      flush_scheduled_ = true;
      loop_.BeforeWait([this] { Flush(); });
    }
    pending_.append(line);
    return {};
  }

 private:
  void Start() {
    if (!loop_.Watch(in_fd_, EPOLLIN, [this](std::uint32_t) { OnReadable(); }).ok()) {
      Finish(std::nullopt);
      return;
    }
    watching_ = true;
    ArmKeepAlive();
  }

  // Each entry from the loop ends in MaybeDone, the last use of `this`.
  void OnReadable() {
    if (auto status = reader_.ReadOnce(); !status.ok()) {
      InputOver(std::move(status));
    } else {
      Drain();
    }
    MaybeDone();
  }

  void Finished() {
    --in_flight_;
    if (draining_) return;  // a fiber that ended before its first wait: Drain goes on
    Drain();
    MaybeDone();
  }

  void Drain() {
    draining_ = true;
    while (!input_over_ && in_flight_ < max_in_flight_) {
      std::optional<Frame> frame = reader_.TakeBuffered();
      if (!frame) break;
      if (frame->kind == Frame::Kind::kEnd) {
        InputOver({});
        break;
      }
      if (frame->kind == Frame::Kind::kOversized) {
        if (!Write(oversized_).ok()) InputOver({});
        continue;
      }
      if (IsBlank(frame->text)) continue;
      ++in_flight_;
      auto line = std::make_shared<std::string>(std::move(frame->text));
      auto serve = [this, line] {
        HandleLine(dispatcher_, *line, options_.max_nesting_depth, *this,
                   [this] { InputOver({}); });
      };
      if (!transport::SpawnFiber(loop_, serve, [this] { Finished(); }).ok()) {
        serve();  // on the loop itself, which waits for it
        --in_flight_;
      }
    }
    // A request is read only when a place is free, so the host is pushed
    // back on through the pipe.
    draining_ = false;
    Watching(!input_over_ && in_flight_ < max_in_flight_);
  }

  void Watching(bool on) {
    if (on == watching_) return;
    watching_ = on;
    if (!on) {
      loop_.Unwatch(in_fd_);
    } else if (!loop_.Watch(in_fd_, EPOLLIN, [this](std::uint32_t) { OnReadable(); }).ok()) {
      watching_ = false;
      InputOver(common::Status::Error("waiting for standard input failed"));
    }
  }

  void Flush() {
    flush_scheduled_ = false;
    std::string lines;
    lines.swap(pending_);
    if (!writer_.Write(lines).ok()) InputOver({});
    MaybeDone();
  }

  // Reading stops (end of input, a failed read or write); the requests in
  // flight are still answered.
  void InputOver(common::Status status) {
    if (input_over_) return;
    input_over_ = true;
    read_status_ = std::move(status);
    Watching(false);
    if (options_.on_input_closed) options_.on_input_closed();
  }

  void ArmKeepAlive() {
    keep_alive_ = loop_.After(options_.keep_alive_interval, [this] {
      if (in_flight_ > 0) (void)Write("\n");
      ArmKeepAlive();
    });
  }

  // The last entry from the loop is a flush, when anything was written.
  void MaybeDone() {
    if (!input_over_ || in_flight_ > 0 || flush_scheduled_) return;
    loop_.CancelTimer(keep_alive_);
    Finish(std::move(read_status_));
  }

  // The caller's thread may end this object once the value is set.
  void Finish(std::optional<common::Status> status) {
    auto result = result_;
    result->set_value(std::move(status));
  }

  Dispatcher& dispatcher_;
  const ServeOptions& options_;
  transport::EventLoop& loop_;
  const int in_fd_;
  AnswerWriter& writer_;
  LineReader reader_;
  const std::size_t max_in_flight_;
  const std::string oversized_;
  std::shared_ptr<std::promise<std::optional<common::Status>>> result_;
  std::size_t in_flight_ = 0;
  bool watching_ = false;
  bool draining_ = false;
  bool flush_scheduled_ = false;
  std::string pending_;
  bool input_over_ = false;
  common::Status read_status_;
  transport::EventLoop::TimerId keep_alive_ = 0;
};

}  // namespace

MessageLoop::MessageLoop(Dispatcher& dispatcher, ServeOptions options)
    : dispatcher_(dispatcher), options_(options) {}

common::Status MessageLoop::Run(int in_fd, int out_fd) {
  if (options_.event_loop && transport::FibersAvailable()) {
    if (transport::EventLoop* loop = options_.event_loop()) {
      AnswerWriter writer(out_fd);
      if (auto served = FiberServers(dispatcher_, options_, *loop, in_fd, writer).Run()) {
        if (writer.failed()) return writer.failure();
        return *served;
      }
    }
  }
  StopSignal stop;
  if (auto status = stop.Open(); !status.ok()) return status;
  AnswerWriter writer(out_fd);
  KeepAlive keep_alive(writer, options_.keep_alive_interval);
  SharedLineReader input(in_fd, options_.max_message_bytes, stop.read_fd());
  if (auto status = input.Open(); !status.ok()) return status;
  common::Status read_status =
      Servers(dispatcher_, options_, input, writer, stop, keep_alive).Run();
  if (writer.failed()) return writer.failure();
  return read_status;
}

}  // namespace plugin_server
