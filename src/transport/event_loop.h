// One thread's wait on libcurl's sockets and timers (its multi-socket
// interface), timers of its own, watched descriptors and work posted from
// other threads, all in one epoll. The plug-in runs every transfer on one
// such loop (the process loop below), and once it runs, reads its input
// and serves each request on a fiber of it (fiber.h).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/status.h"

namespace transport {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimerId = std::uint64_t;

  // Needs libcurl loaded (LoadCurl).
  static common::StatusOr<std::unique_ptr<EventLoop>> Create();
  // Transfers still running are removed without their `done` running.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Serves on the calling thread until Stop; that thread is the loop's.
  void Run();
  // Any thread: Run returns once the work it is doing is done.
  void Stop();
  // Any thread: runs `task` on the loop, in the order posted.
  void Post(Task task);
  bool InLoopThread() const { return std::this_thread::get_id() == thread_.load(); }

  // The rest: the loop's thread only (or before Run starts).

  // Runs `task` once, when the work at hand is done and before the loop
  // waits again: where the loop's output of one turn is sent together.
  void BeforeWait(Task task) { before_wait_.push_back(std::move(task)); }
  // Runs `task` once `delay` has passed, unless cancelled first.
  TimerId After(std::chrono::steady_clock::duration delay, Task task);
  void CancelTimer(TimerId id);
  // Runs `ready` with the epoll events each time `fd` is ready for `events`.
  common::Status Watch(int fd, std::uint32_t events, std::function<void(std::uint32_t)> ready);
  void Unwatch(int fd);
  // Runs `easy` on the loop's multi handle; `done` gets libcurl's result
  // once it ends.
  common::Status AddTransfer(CURL* easy, std::function<void(CURLcode)> done);
  // Ends a transfer before libcurl is done with it; its `done` does not run.
  void RemoveTransfer(CURL* easy);
  std::size_t transfers() const { return transfers_.size(); }

 private:
  EventLoop(int epoll_fd, int wake_fd, CURLM* multi);
  static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* user, void* socket_data);
  static int OnTimer(CURLM* multi, long timeout_ms, void* user);
  void RunPosted();
  void RunDueTimers();
  void SocketAction(curl_socket_t socket, int events);
  void TakeFinished();
  int WaitMilliseconds() const;

  const int epoll_fd_;
  const int wake_fd_;  // an eventfd: posted work or a stop
  CURLM* const multi_;
  std::atomic<std::thread::id> thread_;  // read by any thread, set by Run

  std::mutex mutex_;  // guards posted_ and stopped_
  std::vector<Task> posted_;
  bool stopped_ = false;

  struct Timer {
    TimerId id;
    Task task;
  };
  std::vector<Task> before_wait_;
  std::multimap<TimePoint, Timer> timers_;
  std::unordered_map<TimerId, std::multimap<TimePoint, Timer>::iterator> timer_index_;
  TimerId next_timer_ = 1;
  bool curl_timer_set_ = false;
  TimePoint curl_timer_;
  std::unordered_map<int, std::function<void(std::uint32_t)>> watched_;
  std::unordered_map<CURL*, std::function<void(CURLcode)>> transfers_;
};

// The plug-in's one loop, on a thread of its own. Once started, every
// CurlTransport runs its transfers there (when called from another thread);
// before, and in programs that never start it, each call waits on its own.
// Start and Stop: the plug-in's entry only, Stop after the last request is
// answered.
common::Status StartProcessLoop();
void StopProcessLoop();
// The running process loop, or null.
EventLoop* ProcessLoop();

}  // namespace transport
