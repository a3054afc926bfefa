/*
 * Drives libcurl transfers, timers, watched descriptors and posted tasks from one epoll wait.
 * libcurl reports the sockets and the deadline it wants through OnSocket and OnTimer, and Run
 * feeds readiness and timeouts back through SocketAction, after which TakeFinished hands results
 * to the callbacks. Other threads reach the loop through posted_ and stopped_, under the mutex,
 * and ring an eventfd to end its wait; the transfer, timer and watch tables have no lock and
 * belong to the loop's thread. The functions at the end keep one such loop for the process on its
 * own thread.
 */
#include "transport/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "transport/curl_library.h"

namespace transport {
namespace {

// Events taken per wait; ready descriptors beyond these stay pending in the kernel for the next
// wait.
constexpr int kMaxEvents = 64;

common::Status ErrnoError(const char* what) {
  return common::Status::Error(std::string(what) + ": " + std::strerror(errno),
                               common::ErrorKind::kTransport);
}

// CURL_POLL_INOUT gives EPOLLIN | EPOLLOUT. A value that asks for neither gives 0, for which epoll
// still reports errors and hang-ups.
std::uint32_t EpollEvents(int what) {
  std::uint32_t events = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= EPOLLIN;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= EPOLLOUT;
  return events;
}

}  // namespace

common::StatusOr<std::unique_ptr<EventLoop>> EventLoop::Create() {
  if (auto curl = LoadCurl(); !curl.ok()) return curl.status();
  const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return ErrnoError("cannot create an event loop");
  // Rings add up in the eventfd's counter and one read resets it, so any number of them costs one
  // wake; nonblocking, so that read cannot stall the loop.
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    ::close(epoll_fd);
    return ErrnoError("cannot create an event loop");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd;
  CURLM* multi =
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) == 0 ? Curl().multi_init() : nullptr;
  // Reached both when the eventfd could not be added and when libcurl gave no multi handle; either
  // way the two descriptors are still owned here.
  if (multi == nullptr) {
    ::close(wake_fd);
    ::close(epoll_fd);
    return common::Status::Error("cannot create an event loop", common::ErrorKind::kTransport);
  }
  return std::unique_ptr<EventLoop>(new EventLoop(epoll_fd, wake_fd, multi));
}

// Until Run stores its own thread, the creating thread counts as the loop's. libcurl keeps `this`
// for its callbacks, so the object must stay at its address.
EventLoop::EventLoop(int epoll_fd, int wake_fd, CURLM* multi)
    : epoll_fd_(epoll_fd), wake_fd_(wake_fd), multi_(multi), thread_(std::this_thread::get_id()) {
  Curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &EventLoop::OnSocket);
  Curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  Curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EventLoop::OnTimer);
  Curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // The idle connections of every transfer stay for the next ones (the
  // default keeps four per transfer running).
  Curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
}

EventLoop::~EventLoop() {
  for (auto& [easy, done] : transfers_) Curl().multi_remove_handle(multi_, easy);
  // Dropping the callbacks may release objects they hold, so it happens while the multi handle
  // still exists. The descriptors close last because libcurl's cleanup may still call OnSocket.
  transfers_.clear();
  Curl().multi_cleanup(multi_);
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

int EventLoop::OnSocket(CURL*, curl_socket_t socket, int what, void* user, void* socket_data) {
  auto* loop = static_cast<EventLoop*>(user);
  if (what == CURL_POLL_REMOVE) {
    // The socket may be closed already, which took it out of the epoll.
    (void)::epoll_ctl(loop->epoll_fd_, EPOLL_CTL_DEL, socket, nullptr);
    // Clears the mark set below, so that a new socket with the same number is added to the epoll
    // rather than modified.
    Curl().multi_assign(loop->multi_, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.events = EpollEvents(what);
  event.data.fd = socket;
  const bool known = socket_data != nullptr;
  if (::epoll_ctl(loop->epoll_fd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0) {
    return -1;  // libcurl fails the transfers on this socket
  }
  // The pointer serves only as a mark that the epoll knows this socket; the next call gets it back
  // as `socket_data` and uses EPOLL_CTL_MOD.
  if (!known) Curl().multi_assign(loop->multi_, socket, loop);
  return 0;
}

// Only notes the deadline, since libcurl must not be re-entered from its own callback;
// RunDueTimers acts on it. A negative timeout means no timer, and 0 makes it due on the next
// check.
int EventLoop::OnTimer(CURLM*, long timeout_ms, void* user) {
  auto* loop = static_cast<EventLoop*>(user);
  loop->curl_timer_set_ = timeout_ms >= 0;
  if (timeout_ms >= 0) {
    loop->curl_timer_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

void EventLoop::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void EventLoop::Post(Task task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
  // One ring wakes the loop for everything posted before it runs them.
  if (posted_.size() == 1) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
}

// Multimap iterators stay valid while other entries come and go, so the index can hold them for
// CancelTimer. Timers due at the same instant run in the order they were added.
EventLoop::TimerId EventLoop::After(std::chrono::steady_clock::duration delay, Task task) {
  const TimerId id = next_timer_++;
  auto at = timers_.emplace(std::chrono::steady_clock::now() + delay, Timer{id, std::move(task)});
  timer_index_.emplace(id, at);
  return id;
}

// An id whose timer has run or was cancelled is ignored; ids count upward, so an old one does not
// hit a newer timer.
void EventLoop::CancelTimer(TimerId id) {
  auto found = timer_index_.find(id);
  if (found == timer_index_.end()) return;
  timers_.erase(found->second);
  timer_index_.erase(found);
}

common::Status EventLoop::Watch(int fd, std::uint32_t events,
                                std::function<void(std::uint32_t)> ready) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    return ErrnoError("cannot watch a descriptor");
  }
  // Stored only once epoll has accepted the descriptor: a second Watch of the same one fails and
  // leaves the first callback in place.
  watched_[fd] = std::move(ready);
  return {};
}

void EventLoop::Unwatch(int fd) {
  if (watched_.erase(fd) > 0) (void)::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

// Adding the handle makes libcurl set its timer through OnTimer, and the transfer gets going when
// RunDueTimers reports that timeout.
common::Status EventLoop::AddTransfer(CURL* easy, std::function<void(CURLcode)> done) {
  if (CURLMcode code = Curl().multi_add_handle(multi_, easy); code != CURLM_OK) {
    return common::Status::Error("cannot start the transfer", common::ErrorKind::kTransport);
  }
  transfers_[easy] = std::move(done);
  return {};
}

// The erase destroys `done` before libcurl is called, so the caller must keep `easy` alive by
// something other than that callback.
void EventLoop::RemoveTransfer(CURL* easy) {
  if (transfers_.erase(easy) > 0) Curl().multi_remove_handle(multi_, easy);
}

void EventLoop::RunPosted() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so the tasks run without the mutex and may call Post themselves. What they post
    // waits for the next turn, and its ring ends the coming wait at once.
    tasks.swap(posted_);
  }
  for (Task& task : tasks) task();
}

void EventLoop::RunDueTimers() {
  const TimePoint now = std::chrono::steady_clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    // Taken out of both tables before it runs, because the task may add or cancel timers; the loop
    // then looks at the earliest entry afresh.
    Task task = std::move(timers_.begin()->second.task);
    timer_index_.erase(timers_.begin()->second.id);
    timers_.erase(timers_.begin());
    task();
  }
  if (curl_timer_set_ && curl_timer_ <= now) {
    // Cleared before the call, as libcurl may set a new deadline through OnTimer during it.
    curl_timer_set_ = false;
    SocketAction(CURL_SOCKET_TIMEOUT, 0);
  }
}

void EventLoop::SocketAction(curl_socket_t socket, int events) {
  int running = 0;
  (void)Curl().multi_socket_action(multi_, socket, events, &running);
}

void EventLoop::TakeFinished() {
  int left = 0;
  while (CURLMsg* message = Curl().multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Copied out first: the message is no longer valid once the handle leaves the multi handle.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    auto found = transfers_.find(easy);
    if (found == transfers_.end()) continue;
    std::function<void(CURLcode)> done = std::move(found->second);
    transfers_.erase(found);
    // Out of the multi handle before `done` may hand the easy handle on.
    Curl().multi_remove_handle(multi_, easy);
    done(result);
  }
}

// The earlier of the loop's and libcurl's deadlines, or -1 to wait without limit. Rounding up
// turns 2.3 ms into 3, so the loop does not wake early and spin; a deadline already past gives 0.
int EventLoop::WaitMilliseconds() const {
  std::optional<TimePoint> next;
  if (!timers_.empty()) next = timers_.begin()->first;
  if (curl_timer_set_ && (!next || curl_timer_ < *next)) next = curl_timer_;
  if (!next) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

void EventLoop::Run() {
  thread_.store(std::this_thread::get_id());
  epoll_event events[kMaxEvents];
  for (;;) {
    RunPosted();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
    }
    RunDueTimers();
    TakeFinished();
    // Swapped out since a task may call BeforeWait again, and repeated until none are left. The
    // wait below is computed afterwards, so it counts timers these tasks set.
    while (!before_wait_.empty()) {
      std::vector<Task> tasks;
      tasks.swap(before_wait_);
      for (Task& task : tasks) task();
    }
    const int ready = ::epoll_wait(epoll_fd_, events, kMaxEvents, WaitMilliseconds());
    // A failed wait, such as one interrupted by a signal, returns -1: nothing is dispatched and
    // the next turn starts.
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
        continue;
      }
      if (auto watched = watched_.find(fd); watched != watched_.end()) {
        auto ready_callback = watched->second;  // may unwatch itself
        ready_callback(events[i].events);
        continue;
      }
      // A descriptor without a watcher is taken as libcurl's. EPOLLIN with EPOLLHUP, for instance,
      // becomes CURL_CSELECT_IN | CURL_CSELECT_ERR.
      int action = 0;
      if (events[i].events & EPOLLIN) action |= CURL_CSELECT_IN;
      if (events[i].events & EPOLLOUT) action |= CURL_CSELECT_OUT;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) action |= CURL_CSELECT_ERR;
      SocketAction(fd, action);
    }
    TakeFinished();
  }
}

namespace {

// The mutex guards `loop` and `thread` during start and stop; `running` is read without it.
struct Process {
  std::mutex mutex;
  std::unique_ptr<EventLoop> loop;
  std::thread thread;
  std::atomic<EventLoop*> running{nullptr};
};

Process& TheProcess() {
  static Process* process = new Process();  // never destroyed: transports may outlive main
  return *process;
}

}  // namespace

// A second call while the loop exists succeeds and changes nothing. The loop is published only
// after its thread has started; if that fails, it is destroyed here.
common::Status StartProcessLoop() {
  Process& process = TheProcess();
  std::lock_guard lock(process.mutex);
  if (process.loop) return {};
  auto made = EventLoop::Create();
  if (!made.ok()) return made.status();
  std::unique_ptr<EventLoop> loop = std::move(made).value();
  EventLoop* raw = loop.get();
  try {
    process.thread = std::thread([raw] { raw->Run(); });
  } catch (const std::system_error& e) {
    return common::Status::Error(std::string("cannot start the event loop: ") + e.what(),
                                 common::ErrorKind::kTransport);
  }
  process.loop = std::move(loop);
  process.running.store(raw, std::memory_order_release);
  return {};
}

// Unpublishes the loop first, then joins before destroying it, because Run uses it until it
// returns. It must not be called on the loop's thread, which cannot join itself.
void StopProcessLoop() {
  Process& process = TheProcess();
  std::lock_guard lock(process.mutex);
  if (!process.loop) return;
  process.running.store(nullptr, std::memory_order_release);
  process.loop->Stop();
  process.thread.join();
  process.loop.reset();
}

// Pairs with the release store in StartProcessLoop, so a caller that sees the pointer also sees
// the finished loop.
EventLoop* ProcessLoop() { return TheProcess().running.load(std::memory_order_acquire); }

}  // namespace transport
