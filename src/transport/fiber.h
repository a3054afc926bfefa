// Stackful coroutines on an event loop's thread: a request's synchronous
// code runs on a fiber, and each of its waits (a transfer, a timer, a lock)
// suspends the fiber instead of blocking the thread, which meanwhile serves
// the other fibers and the loop's own work. Outside a fiber (a thread of its
// own, a program that starts no loop) the same waits block as before.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "common/status.h"
#include "transport/clock.h"
#include "transport/event_loop.h"

namespace transport {

class Cancellation;
struct Fiber;

// False where stack switches cannot be made known to the sanitizer in use
// (ThreadSanitizer): callers serve on threads instead.
bool FibersAvailable();

// The fiber running on the calling thread, or null.
Fiber* CurrentFiber();
// The loop a fiber runs on.
EventLoop& FiberLoop(const Fiber& fiber);

// The loop's thread, outside any fiber: runs `body` on a new fiber until its
// first suspension; `finished` runs outside the fiber once `body` returns.
// `body` must not throw.
common::Status SpawnFiber(EventLoop& loop, std::function<void()> body,
                          std::function<void()> finished = {});

// Inside a fiber: gives the thread back to the loop until the fiber is woken.
void SuspendFiber();
// Any thread: resumes a suspended fiber from its loop (once per suspension).
// A wake that comes before the suspension is not lost as long as the fiber
// is still running on the loop's thread, which cannot take the wake first.
void WakeFiber(Fiber* fiber);
// As WakeFiber, but at once when called by the loop itself (a timer, a
// finished transfer) rather than by a fiber or another thread.
void ResumeFiber(Fiber* fiber);

// Inside a fiber: a wait of `duration` as a loop timer, cut short when
// `cancellation` (if given) is cancelled.
void SleepOnFiber(Clock::Duration duration, const Cancellation* cancellation);

// A condition variable that fibers wait on by suspending and threads by
// blocking. Waits and notifications are made under the caller's mutex.
class FiberCondition {
 public:
  // May wake spuriously.
  void Wait(std::unique_lock<std::mutex>& lock);
  template <class Predicate>
  void Wait(std::unique_lock<std::mutex>& lock, Predicate ready) {
    while (!ready()) Wait(lock);
  }
  void NotifyAll();

 private:
  std::condition_variable threads_;
  std::vector<Fiber*> fibers_;
};

// A mutex that may be held across a suspension: a fiber waiting for it
// suspends (a plain mutex would block the one thread every fiber runs on).
class FiberMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  FiberCondition freed_;
  bool held_ = false;
};

}  // namespace transport
