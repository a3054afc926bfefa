#include "rpc/rpc_client.h"

#include <fcntl.h>
#include <limits.h>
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
std::string Excerpt(std::string_view line) {
  constexpr size_t kShown = 120;
  return Quote(line.size() > kShown ? std::string(line.substr(0, kShown)) + "..."
                                    : std::string(line));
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
  buffer_ = process_->TakeBufferedOutput();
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
    pending->failed = why;
    pending->cv.notify_one();
  }
  pending_.clear();
  reader_done_cv_.notify_all();
}

void RpcClient::HandleLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  // A call that filters its answer has it parsed through its filter; its id
  // is looked for first only while such a call waits.
  Json::parser_callback_t filter;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool filtering = std::any_of(pending_.begin(), pending_.end(),
                                       [](const auto& p) { return p.second->filter != nullptr; });
    if (filtering) {
      const auto id = TopLevelInteger(line, "id");
      auto it = id ? pending_.find(*id) : pending_.end();
      if (it != pending_.end()) filter = it->second->filter;
    }
  }
  auto parsed = ParseMessage(line, kMaxJsonDepth, filter);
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
    pending->answer = std::move(msg);
    pending->done = true;
  }
  // Outside the lock, so the caller does not wake only to wait for it.
  pending->cv.notify_one();
}

void RpcClient::ReadOnce(std::chrono::milliseconds timeout) {
  // What came with the handshake is framed before anything is read.
  if (!framed_handshake_rest_) {
    framed_handshake_rest_ = true;
    return FrameLines();
  }
  const int fd = process_->stdout_fd();
  pollfd pfd{fd, POLLIN, 0};
  int n = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
  if (n < 0 && errno == EINTR) return;
  if (n < 0) return OutputEnded();
  if (n == 0) return;
  char buf[65536];
  ssize_t r = ::read(fd, buf, sizeof buf);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (r <= 0) return OutputEnded();
  last_heard_ = Clock::now().time_since_epoch().count();
  buffer_.append(buf, static_cast<size_t>(r));
  FrameLines();
}

void RpcClient::FrameLines() {
  size_t start = 0;
  size_t pos = scanned_;
  while ((pos = buffer_.find('\n', pos)) != std::string::npos) {
    // Parsed where it lies: an answer may be megabytes long.
    HandleLine(std::string_view(buffer_).substr(start, pos - start));
    start = ++pos;
  }
  buffer_.erase(0, start);
  // A large answer's room is given back once it is handled.
  if (buffer_.capacity() > (std::size_t{1} << 20) && buffer_.size() < buffer_.capacity() / 4)
    buffer_.shrink_to_fit();
  scanned_ = buffer_.size();
  if (buffer_.size() > protocol::kMaxMessageBytes) {
    FailAll("the plug-in wrote a message longer than " +
            std::to_string(protocol::kMaxMessageBytes) + " bytes");
  }
}

void RpcClient::OutputEnded() {
  bool expected;
  std::optional<std::string> killed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expected = shut_down_;
    killed = kill_reason_;
  }
  if (killed) {
    FailAll(*killed);
    return;
  }
  if (expected) {
    FailAll("the plug-in was stopped");
    return;
  }
  std::string exit = process_->DescribeExit(2000);
  FailAll(exit == "still running" ? "the plug-in closed its output but is still running"
                                  : "plug-in exited unexpectedly (" + exit + ")");
}

void RpcClient::PassReadersTurnLocked(const Pending* from) {
  reading_ = false;
  reader_done_cv_.notify_all();
  if (dead_) return;
  for (auto& [id, pending] : pending_) {
    // Nobody waits on an asynchronous call's condition.
    if (pending.get() != from && !pending->completion) {
      pending->cv.notify_one();
      return;
    }
  }
  pump_cv_.notify_one();
}

template <typename Deadline>
bool RpcClient::AwaitAnswer(std::unique_lock<std::mutex>& lock, Pending& pending,
                            Deadline deadline) {
  const auto ready = [&] { return pending.done || pending.failed.has_value(); };
  while (!ready()) {
    if (Clock::now() >= deadline()) return false;
    if (reading_ || dead_ || stop_reading_) {
      pending.cv.wait_until(lock, deadline());
      continue;
    }
    // Nobody reads the plug-in's output: this call does, until its own
    // answer comes, and then hands the turn on.
    reading_ = true;
    while (!ready() && !dead_ && !stop_reading_) {
      const auto left = deadline() - Clock::now();
      if (left <= Clock::duration::zero()) break;
      lock.unlock();
      ReadOnce(std::min<std::chrono::milliseconds>(
          std::chrono::milliseconds(100), std::chrono::ceil<std::chrono::milliseconds>(left)));
      lock.lock();
      // The reader runs what the answers it read finish.
      if (!async_.empty()) RunCompletions(lock);
    }
    PassReadersTurnLocked(&pending);
  }
  return true;
}

namespace {

// Appends `value`'s text to `out` without a text of its own in between.
void AppendJson(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

// Levels of arrays and objects of the request object around `params`.
size_t RequestDepth(RpcParams params) {
  size_t deepest = 0;
  for (const RpcParam& p : params) {
    if (p.json()) deepest = std::max(deepest, NestingDepth(*p.json()));
    if (p.items()) {
      deepest = std::max<size_t>(deepest, 1);
      for (const CompactJson& item : *p.items())
        deepest = std::max(deepest, NestingDepth(item.text()) + 1);
    }
  }
  return deepest + 2;
}

// Written around the parameters rather than built as one object, so they
// are not copied.
std::string RequestLine(long long id, const std::string& method, RpcParams params) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":)";
  AppendJson(line, Json(method));
  line += R"(,"params":{)";
  bool first = true;
  for (const RpcParam& p : params) {
    if (!first) line += ',';
    first = false;
    // Keys are the protocol's own names, which need no escapes.
    line += '"';
    line += p.key();
    line += R"(":)";
    if (p.items()) {
      line += '[';
      for (size_t i = 0; i < p.items()->size(); ++i) {
        if (i > 0) line += ',';
        line += (*p.items())[i].text();
      }
      line += ']';
      continue;
    }
    AppendJson(line, p.json() ? *p.json() : Json(*p.text()));
  }
  line += "}}";
  return line;
}

// The result of an answer, or its error (and its code, when it has one).
common::StatusOr<Json> ResultOf(Json& answer, const std::string& method,
                                std::optional<long long>* error_code) {
  if (answer.contains("error")) {
    const Json& e = answer["error"];
    if (error_code && e.is_object() && e.contains("code") && e["code"].is_number_integer()) {
      *error_code = e["code"].get<long long>();
    }
    std::string message = e.is_object() ? e.value("message", e.dump()) : e.dump();
    return Status::Error("plug-in protocol error in " + method + ": " + Printable(message));
  }
  if (!answer.contains("result")) {
    return Status::Error("plug-in answer to " + method + " has no result");
  }
  return std::move(answer["result"]);
}

}  // namespace

common::StatusOr<long long> RpcClient::Start(const std::string& method, RpcParams params,
                                             const std::shared_ptr<Pending>& pending) {
  size_t depth = RequestDepth(params);
  if (depth > protocol::kMaxNestingDepth) {
    return Status::Error("the " + method + " request would nest " + std::to_string(depth) +
                             " levels of arrays and objects; the plug-in accepts at most " +
                             std::to_string(protocol::kMaxNestingDepth),
                         common::ErrorKind::kInvalidArgument);
  }
  long long id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return Status::Error(*dead_, common::ErrorKind::kTransport);
    id = next_id_++;
    pending_[id] = pending;
  }
  std::string line = RequestLine(id, method, params);
  if (line.size() > protocol::kMaxMessageBytes) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(id);
    return Status::Error("the " + method + " request would be " + std::to_string(line.size()) +
                             " bytes; the plug-in accepts at most " +
                             std::to_string(protocol::kMaxMessageBytes),
                         common::ErrorKind::kInvalidArgument);
  }
  line += "\n";
  pending->sent_at = Clock::now();
  if (pending->completion) {
    // Before the line goes out, so that whoever reads its answer finds it.
    std::lock_guard<std::mutex> lock(mu_);
    async_[id] = pending;
  }
  Send(std::move(line), pending);
  return id;
}

RpcClient::Clock::time_point RpcClient::DeadlineOf(const Pending& pending) const {
  using Delivery = Pending::Delivery;
  // A line that could not be written gets no answer; wait a little for
  // the plug-in's end to explain why (reading its output if nobody else
  // does).
  if (pending.delivery == Delivery::kUnsent) {
    return pending.write_fault.empty() ? pending.unsent_at + std::chrono::seconds(3)
                                       : Clock::time_point::min();
  }
  // Any line from the plug-in, an answer to another call too, shows that
  // it is alive and moves the limit on.
  return inactivity_limit_.count() == 0
             ? Clock::now() + std::chrono::hours(1)
             : std::max(pending.sent_at, LastHeard()) + inactivity_limit_;
}

std::optional<common::Status> RpcClient::ConcludeLocked(long long id, Pending& pending,
                                                        bool answered, bool& sent) {
  sent = false;
  const std::string& method = pending.method;
  if (pending.delivery == Pending::Delivery::kUnsent && !pending.done) {
    pending_.erase(id);
    if (!pending.write_fault.empty()) {
      return Status::Error(pending.write_fault + " during " + method,
                           common::ErrorKind::kDeadlineExceeded);
    }
    return Status::Error(
        (pending.failed ? *pending.failed : "cannot write to the plug-in") + " during " + method,
        common::ErrorKind::kTransport);
  }
  // A line still queued may yet go out, so it counts as sent.
  sent = true;
  if (!answered) {
    // The call is forgotten and a late answer ignored.
    pending_.erase(id);
    abandoned_.insert(id);
    return Status::Error("the plug-in gave no answer to " + method + " and wrote nothing for " +
                             SecondsText(inactivity_limit_) +
                             " (the limit is set with --plugin-timeout or CAIRN_PLUGIN_TIMEOUT)",
                         common::ErrorKind::kDeadlineExceeded);
  }
  if (!pending.done) {
    return Status::Error(*pending.failed + " during " + method, common::ErrorKind::kTransport);
  }
  return std::nullopt;
}

common::StatusOr<Json> RpcClient::Call(const std::string& method, RpcParams params, bool* sent,
                                       std::optional<long long>* error_code,
                                       Json::parser_callback_t filter) {
  if (sent) *sent = false;
  if (error_code) error_code->reset();
  auto pending = std::make_shared<Pending>();
  pending->method = method;
  pending->filter = std::move(filter);
  auto started = Start(method, params, pending);
  if (!started.ok()) return started.status();
  const long long id = *started;
  std::unique_lock<std::mutex> lock(mu_);
  const bool answered = AwaitAnswer(lock, *pending, [&] { return DeadlineOf(*pending); });
  bool was_sent = false;
  std::optional<Status> failed = ConcludeLocked(id, *pending, answered, was_sent);
  if (sent) *sent = was_sent;
  if (failed) return *failed;
  lock.unlock();
  return ResultOf(pending->answer, method, error_code);
}

void RpcClient::CallAsync(const std::string& method, RpcParams params, Completion done) {
  auto pending = std::make_shared<Pending>();
  pending->method = method;
  pending->completion = std::move(done);
  auto started = Start(method, params, pending);
  if (!started.ok()) pending->completion(started.status(), false);
}

bool RpcClient::RunCompletions(std::unique_lock<std::mutex>& lock) {
  struct Over {
    std::shared_ptr<Pending> pending;
    std::optional<Status> failed;
    bool sent;
  };
  std::vector<Over> over;
  const auto now = Clock::now();
  for (auto it = async_.begin(); it != async_.end();) {
    Pending& p = *it->second;
    const bool ready = p.done || p.failed.has_value();
    if (!ready && now < DeadlineOf(p)) {
      ++it;
      continue;
    }
    Over o{it->second, std::nullopt, false};
    o.failed = ConcludeLocked(it->first, p, ready, o.sent);
    over.push_back(std::move(o));
    it = async_.erase(it);
  }
  if (over.empty()) return false;
  lock.unlock();
  for (auto& o : over) {
    if (o.failed) {
      o.pending->completion(*o.failed, o.sent);
    } else {
      o.pending->completion(ResultOf(o.pending->answer, o.pending->method, nullptr), o.sent);
    }
  }
  lock.lock();
  return true;
}

bool RpcClient::AwaitCompletions(std::chrono::milliseconds most) {
  const auto until = Clock::now() + most;
  std::unique_lock<std::mutex> lock(mu_);
  if (async_.empty()) return false;
  while (true) {
    if (RunCompletions(lock) || async_.empty()) return true;
    const auto now = Clock::now();
    if (now >= until) return true;
    if (reading_ || stop_reading_ || dead_) {
      // The call that reads runs the completions; the turn is passed here
      // when it is done.
      pump_cv_.wait_until(lock, std::min(until, now + std::chrono::milliseconds(100)));
      continue;
    }
    reading_ = true;
    lock.unlock();
    ReadOnce(std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(100), std::chrono::ceil<std::chrono::milliseconds>(until - now)));
    lock.lock();
    PassReadersTurnLocked(nullptr);
  }
}

void RpcClient::Send(std::string line, const std::shared_ptr<Pending>& pending) {
  std::unique_lock<std::mutex> queue(write_mu_);
  queued_lines_ += line;
  queued_calls_.push_back(pending);
  if (writing_) return;
  writing_ = true;
  while (!queued_calls_.empty()) {
    std::string batch;
    batch.swap(queued_lines_);
    std::vector<std::shared_ptr<Pending>> calls;
    calls.swap(queued_calls_);
    std::string why = input_fault_;
    queue.unlock();
    const bool written = why.empty() && WriteAll(batch, why);
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto now = Clock::now();
      for (const auto& call : calls) {
        call->delivery = written ? Pending::Delivery::kWritten : Pending::Delivery::kUnsent;
        if (written) continue;
        call->write_fault = why;
        call->unsent_at = now;
        call->cv.notify_one();
      }
    }
    // Part of a batch may have gone out: the stream is of no use any more.
    if (!why.empty()) FailAll(why);
    queue.lock();
    if (!why.empty()) input_fault_ = why;
  }
  writing_ = false;
  writer_idle_cv_.notify_all();
}

bool RpcClient::WriteAll(const std::string& text, std::string& why) {
  size_t off = 0;
  Clock::time_point progressed = Clock::now();
  while (off < text.size()) {
    int fd = process_->stdin_fd();
    if (fd < 0) return false;
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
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

void RpcClient::CloseInput() {
  // Not in the middle of a write, so no line is cut short.
  std::unique_lock<std::mutex> queue(write_mu_);
  writer_idle_cv_.wait(queue, [&] { return !writing_; });
  process_->CloseInput();
}

void RpcClient::KillAfterGrace() {
  const std::string why = "the plug-in did not end within " +
                          SecondsText(std::chrono::milliseconds(kEndGraceMs)) +
                          " of its input closing and was killed";
  {
    // Said before the kill, so that a reader who sees the output end first
    // gives this reason, not an unexpected exit.
    std::lock_guard<std::mutex> lock(mu_);
    kill_reason_ = why;
  }
  if (process_->Terminate(kEndGraceMs)) {
    FailAll(why);
  } else {
    std::lock_guard<std::mutex> lock(mu_);
    kill_reason_.reset();
  }
}

void RpcClient::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  process_->Terminate(kEndGraceMs);
  // The output pipe reaches its end once the process is gone, unless a
  // grandchild holds it open; do not wait for that forever. The pipe is
  // closed only once no call reads it.
  std::unique_lock<std::mutex> lock(mu_);
  reader_done_cv_.wait_for(lock, std::chrono::seconds(1),
                           [&] { return !reading_ || dead_.has_value(); });
  stop_reading_ = true;
  reader_done_cv_.wait(lock, [&] { return !reading_; });
  FailAllLocked("the plug-in was stopped");
  lock.unlock();
  process_->Stop(0);
}

}  // namespace cairn_lite
