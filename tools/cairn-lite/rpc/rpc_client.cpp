#include "rpc/rpc_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "protocol/protocol.h"
#include "text/display_text.h"

namespace cairn_lite {

using common::Status;

namespace {

// Enough of a bad line to recognise it, never a whole message.
std::string Excerpt(const std::string& line) {
  constexpr size_t kShown = 120;
  return Quote(line.size() > kShown ? line.substr(0, kShown) + "..." : line);
}

}  // namespace

RpcClient::RpcClient(std::unique_ptr<PluginProcess> process,
                     std::chrono::milliseconds inactivity_limit)
    : process_(std::move(process)), inactivity_limit_(inactivity_limit) {
  last_heard_ = Clock::now().time_since_epoch().count();
  // Writes wait in poll, so a plug-in that stops reading cannot hold a
  // writer for ever.
  const int in = process_->stdin_fd();
  if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { ReadLoop(); });
}

RpcClient::Clock::time_point RpcClient::LastHeard() const {
  return Clock::time_point(Clock::duration(last_heard_.load()));
}

namespace {

std::string SecondsText(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                        : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

RpcClient::~RpcClient() { Shutdown(); }

void RpcClient::FailAll(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  FailAllLocked(why);
}

void RpcClient::FailAllLocked(const std::string& why) {
  if (dead_) return;
  dead_ = why;
  for (auto& [id, pending] : pending_) {
    std::lock_guard<std::mutex> call_lock(pending->mu);
    pending->failed = why;
    pending->cv.notify_one();
  }
  pending_.clear();
  dead_cv_.notify_all();
}

void RpcClient::HandleLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = ParseMessage(line);
  if (!parsed.ok()) {
    FailAll("the plug-in wrote a line that is not a protocol message (" +
            parsed.status().message() + "): " + Excerpt(line));
    return;
  }
  Json& msg = *parsed;
  if (!msg.is_object() || !msg.contains("id")) {
    FailAll("the plug-in wrote a message that is not an answer: " + Excerpt(line));
    return;
  }
  const Json& id = msg["id"];
  if (id.is_null()) {
    // The plug-in could not tell which request it refused, so none of the
    // waiting calls can be answered any more.
    std::string why = "the plug-in refused a request";
    if (msg.contains("error") && msg["error"].is_object()) {
      const Json& e = msg["error"];
      if (e.contains("message") && e["message"].is_string()) {
        why += ": " + Printable(e["message"].get<std::string>());
      }
      if (e.contains("code") && e["code"].is_number_integer()) {
        why += " (code " + std::to_string(e["code"].get<long long>()) + ")";
      }
    }
    FailAll(why);
    return;
  }
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return;
    auto it = id.is_number_integer() ? pending_.find(id.get<long long>()) : pending_.end();
    if (it == pending_.end()) {
      // The answer to a call that stopped waiting comes too late to matter.
      if (id.is_number_integer() && abandoned_.erase(id.get<long long>()) > 0) return;
      FailAllLocked("the plug-in answered a request that is not waiting (id " + id.dump() + ")");
      return;
    }
    pending = std::move(it->second);
    pending_.erase(it);
  }
  std::lock_guard<std::mutex> call_lock(pending->mu);
  pending->answer = std::move(msg);
  pending->done = true;
  pending->cv.notify_one();
}

void RpcClient::ReadLoop() {
  std::string buffer = process_->TakeBufferedOutput();
  size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  auto frame_lines = [&]() -> bool {
    size_t start = 0;
    size_t pos;
    while ((pos = buffer.find('\n', scanned)) != std::string::npos) {
      HandleLine(buffer.substr(start, pos - start));
      start = pos + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > protocol::kMaxMessageBytes) {
      FailAll("the plug-in wrote a message longer than " +
              std::to_string(protocol::kMaxMessageBytes) + " bytes");
      return false;
    }
    return true;
  };
  bool reading = frame_lines();
  while (reading && !stop_reading_) {
    pollfd pfd{process_->stdout_fd(), POLLIN, 0};
    int n = ::poll(&pfd, 1, 100);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    char buf[65536];
    ssize_t r = ::read(process_->stdout_fd(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    last_heard_ = Clock::now().time_since_epoch().count();
    buffer.append(buf, static_cast<size_t>(r));
    reading = frame_lines();
  }
  bool expected;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expected = shut_down_;
  }
  if (expected) {
    FailAll("the plug-in was stopped");
    return;
  }
  std::string exit = process_->DescribeExit(2000);
  FailAll(exit == "still running" ? "the plug-in closed its output but is still running"
                                  : "plug-in exited unexpectedly (" + exit + ")");
}

common::StatusOr<Json> RpcClient::Call(const std::string& method, const Json& params, bool* sent) {
  if (sent) *sent = false;
  size_t depth = NestingDepth(params) + 1;  // the request object around them
  if (depth > protocol::kMaxNestingDepth) {
    return Status::Error("the " + method + " request would nest " + std::to_string(depth) +
                             " levels of arrays and objects; the plug-in accepts at most " +
                             std::to_string(protocol::kMaxNestingDepth),
                         common::ErrorKind::kInvalidArgument);
  }
  auto pending = std::make_shared<Pending>();
  long long id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return Status::Error(*dead_, common::ErrorKind::kTransport);
    id = next_id_++;
    pending_[id] = pending;
  }
  std::string line =
      Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump(
          -1, ' ', false, Json::error_handler_t::replace);
  if (line.size() > protocol::kMaxMessageBytes) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(id);
    return Status::Error("the " + method + " request would be " + std::to_string(line.size()) +
                             " bytes; the plug-in accepts at most " +
                             std::to_string(protocol::kMaxMessageBytes),
                         common::ErrorKind::kInvalidArgument);
  }
  line += "\n";
  std::string write_fault;
  const bool written = WriteLine(line, write_fault);
  if (sent) *sent = written;
  if (!written && !write_fault.empty()) {
    // Part of a line may have gone out: the stream is of no use any more.
    FailAll(write_fault);
    return Status::Error(write_fault + " during " + method, common::ErrorKind::kDeadlineExceeded);
  }
  if (!written) {
    // The reader will notice the exit; wait for its explanation.
    std::unique_lock<std::mutex> lock(mu_);
    pending_.erase(id);
    dead_cv_.wait_for(lock, std::chrono::seconds(3), [&] { return dead_.has_value(); });
    return Status::Error((dead_ ? *dead_ : "cannot write to the plug-in") + " during " + method,
                         common::ErrorKind::kTransport);
  }
  if (!AwaitAnswer(id, *pending, Clock::now())) {
    return Status::Error("the plug-in gave no answer to " + method + " and wrote nothing for " +
                             SecondsText(inactivity_limit_) +
                             " (the limit is set with --plugin-timeout or CAIRN_PLUGIN_TIMEOUT)",
                         common::ErrorKind::kDeadlineExceeded);
  }
  {
    std::lock_guard<std::mutex> call_lock(pending->mu);
    if (!pending->done) {
      return Status::Error(*pending->failed + " during " + method, common::ErrorKind::kTransport);
    }
  }
  Json& answer = pending->answer;
  if (answer.contains("error")) {
    const Json& e = answer["error"];
    std::string message = e.is_object() ? e.value("message", e.dump()) : e.dump();
    return Status::Error("plug-in protocol error in " + method + ": " + Printable(message));
  }
  if (!answer.contains("result")) {
    return Status::Error("plug-in answer to " + method + " has no result");
  }
  return std::move(answer["result"]);
}

bool RpcClient::WriteLine(const std::string& line, std::string& why) {
  std::lock_guard<std::mutex> lock(write_mu_);
  size_t off = 0;
  Clock::time_point progressed = Clock::now();
  while (off < line.size()) {
    int fd = process_->stdin_fd();
    if (fd < 0) return false;
    ssize_t w = ::write(fd, line.data() + off, line.size() - off);
    if (w > 0) {
      off += static_cast<size_t>(w);
      progressed = Clock::now();
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (inactivity_limit_.count() > 0 && Clock::now() - progressed >= inactivity_limit_) {
        why = "the plug-in read none of its input for " + SecondsText(inactivity_limit_);
        return false;
      }
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

bool RpcClient::AwaitAnswer(long long id, Pending& pending, Clock::time_point sent_at) {
  std::unique_lock<std::mutex> call_lock(pending.mu);
  const auto ready = [&] { return pending.done || pending.failed.has_value(); };
  if (inactivity_limit_.count() == 0) {
    pending.cv.wait(call_lock, ready);
    return true;
  }
  // Any line from the plug-in, an answer to another call too, shows that it
  // is alive and moves the limit on.
  while (!ready()) {
    const auto deadline = std::max(sent_at, LastHeard()) + inactivity_limit_;
    if (Clock::now() >= deadline) break;
    pending.cv.wait_until(call_lock, deadline);
  }
  if (ready()) return true;
  call_lock.unlock();
  bool forgotten;
  {
    std::lock_guard<std::mutex> lock(mu_);
    forgotten = pending_.erase(id) > 0;
    if (forgotten) abandoned_.insert(id);
  }
  call_lock.lock();
  if (forgotten) return false;
  // The answer, or the plug-in's end, is being delivered right now.
  pending.cv.wait(call_lock, ready);
  return true;
}

void RpcClient::CloseInput() {
  std::lock_guard<std::mutex> lock(write_mu_);
  process_->CloseInput();
}

void RpcClient::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  process_->Terminate(5000);
  // The output pipe reaches its end once the process is gone, unless a
  // grandchild holds it open; do not wait for that forever.
  {
    std::unique_lock<std::mutex> lock(mu_);
    dead_cv_.wait_for(lock, std::chrono::seconds(1), [&] { return dead_.has_value(); });
  }
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  process_->Stop(0);
}

}  // namespace cairn_lite
