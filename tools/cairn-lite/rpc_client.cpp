/*
 * Carries JSON-RPC calls to the plug-in as one JSON object per line and matches the answers by id.
 * Call registers a pending entry, writes its request and sleeps; a single reader thread runs
 * ReadLoop, fills the entry and wakes it. When reading ends, FailAll sets dead_, which fails the
 * waiting calls and every later one. mu_ guards pending_, dead_ and shut_down_, while write_mu_
 * only orders the writers.
 */
#include "rpc_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cairn_lite {

using common::Status;

RpcClient::RpcClient(std::unique_ptr<PluginProcess> process) : process_(std::move(process)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

RpcClient::~RpcClient() { Shutdown(); }

void RpcClient::FailAll(const std::string& why) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first reason is kept, so a later one cannot hide why the plug-in was lost.
  if (!dead_) dead_ = why;
  cv_.notify_all();
}

void RpcClient::ReadLoop() {
  // Lines already whole in this output are dispatched before the first read; a part line stays in
  // the buffer until later reads complete it.
  std::string buffer = process_->TakeBufferedOutput();
  auto dispatch = [&](const std::string& line) {
    if (line.empty()) return;
    Json msg;
    try {
      msg = Json::parse(line);
    } catch (const std::exception&) {
      return;  // not ours to answer; the plug-in's stdout should hold messages only
    }
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer()) return;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(msg["id"].get<long long>());
    if (it == pending_.end()) return;
    it->second->answer = std::move(msg);
    it->second->done = true;
    // The caller in Call holds its own reference to the entry, so dropping it here does not free
    // the answer.
    pending_.erase(it);
    cv_.notify_all();
  };
  size_t pos;
  while ((pos = buffer.find('\n')) != std::string::npos) {
    dispatch(buffer.substr(0, pos));
    buffer.erase(0, pos + 1);
  }
  while (!stop_reading_) {
    pollfd pfd{process_->stdout_fd(), POLLIN, 0};
    // The 100 ms limit lets the loop notice stop_reading_ while the pipe is silent but still open.
    int n = ::poll(&pfd, 1, 100);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    char buf[65536];
    ssize_t r = ::read(process_->stdout_fd(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    buffer.append(buf, static_cast<size_t>(r));
    while ((pos = buffer.find('\n')) != std::string::npos) {
      dispatch(buffer.substr(0, pos));
      buffer.erase(0, pos + 1);
    }
  }
  bool expected;
  {
    std::lock_guard<std::mutex> lock(mu_);
    expected = shut_down_;
  }
  FailAll(expected ? "the plug-in was stopped"
                   : "plug-in exited unexpectedly (" + process_->DescribeExit(2000) + ")");
}

common::StatusOr<Json> RpcClient::Call(const std::string& method, const Json& params) {
  auto pending = std::make_shared<Pending>();
  long long id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return Status::Error(*dead_, common::ErrorKind::kTransport);
    id = next_id_++;
    // Registered before the request is written, since the answer may arrive before write even
    // returns and dispatch drops ids it does not know.
    pending_[id] = pending;
  }
  std::string line =
      Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump(
          -1, ' ', false, Json::error_handler_t::replace) +
      "\n";
  bool write_failed = false;
  {
    // Held for the whole line: a pipe may take 6 bytes of 10, and another caller's bytes must not
    // land between those and the remaining 4.
    std::lock_guard<std::mutex> lock(write_mu_);
    size_t off = 0;
    while (off < line.size()) {
      int fd = process_->stdin_fd();
      if (fd < 0) {
        write_failed = true;
        break;
      }
      ssize_t w = ::write(fd, line.data() + off, line.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        write_failed = true;
        break;
      }
      off += static_cast<size_t>(w);
    }
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (write_failed) {
    // The reader will notice the exit; wait for its explanation.
    pending_.erase(id);
    cv_.wait_for(lock, std::chrono::seconds(3), [&] { return dead_.has_value(); });
    return Status::Error(dead_ ? *dead_ : "cannot write to the plug-in",
                         common::ErrorKind::kTransport);
  }
  cv_.wait(lock, [&] { return pending->done || dead_.has_value(); });
  // An answer that arrived before the plug-in died is still returned; only a call left without one
  // gets the transport error.
  if (!pending->done) {
    pending_.erase(id);
    return Status::Error(*dead_ + " during " + method, common::ErrorKind::kTransport);
  }
  // dispatch took the entry out of pending_ when it set done, so the reader no longer touches the
  // answer and it can be read unlocked.
  lock.unlock();
  const Json& answer = pending->answer;
  if (answer.contains("error")) {
    const Json& e = answer["error"];
    std::string message = e.is_object() ? e.value("message", e.dump()) : e.dump();
    return Status::Error("plug-in protocol error in " + method + ": " + message);
  }
  if (!answer.contains("result")) {
    return Status::Error("plug-in answer to " + method + " has no result");
  }
  return answer["result"];
}

void RpcClient::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  // shut_down_ is set before this, so that ReadLoop reports a stop that was asked for and not an
  // unexpected exit.
  process_->Terminate(5000);
  // The output pipe reaches its end once the process is gone, unless a
  // grandchild holds it open; do not wait for that forever.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (dead_) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached after at most about a second of waiting (100 times 10 ms). The reader uses process_
  // until it is joined, so Stop comes after the join.
  stop_reading_ = true;
  if (reader_.joinable()) reader_.join();
  process_->Stop(0);
}

}  // namespace cairn_lite
