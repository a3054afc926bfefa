#include "transport/fiber.h"

// g++ names the sanitizer in use by a macro, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define OSSEL_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define OSSEL_FIBER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSSEL_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define OSSEL_FIBER_TSAN 1
#endif
#endif

#if !defined(OSSEL_FIBER_TSAN)
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#endif
#if defined(OSSEL_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

#include <memory>
#include <utility>

#include "common/call_record.h"
#include "transport/cancellation.h"

namespace transport {

#if defined(OSSEL_FIBER_TSAN)

// This Boost.Context cannot tell ThreadSanitizer of a stack switch, so
// requests are served on threads in such a build.
bool FibersAvailable() { return false; }
Fiber* CurrentFiber() { return nullptr; }
EventLoop& FiberLoop(const Fiber&) { __builtin_trap(); }
common::Status SpawnFiber(EventLoop&, std::function<void()>, std::function<void()>) {
  return common::Status::Error("fibers are not available in this build");
}
void SuspendFiber() {}
void WakeFiber(Fiber*) {}
void ResumeFiber(Fiber*) {}
void SleepOnFiber(Clock::Duration, const Cancellation*) {}

#else

namespace ctx = boost::context;

namespace {

// Deep enough for the deepest callback: JSON nested to the protocol's cap is
// walked recursively. Pages are only committed as they are touched.
#if defined(OSSEL_FIBER_ASAN)
constexpr std::size_t kStackBytes = 16u << 20;
#else
constexpr std::size_t kStackBytes = 2u << 20;
#endif
// Stacks kept for the next fibers: a request then costs no mapping.
constexpr std::size_t kSpareStacks = 64;

// Guarded stacks, reused: each ends in a page that faults on overflow.
class StackPool {
 public:
  ctx::stack_context allocate() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        ctx::stack_context stack = spare_.back();
        spare_.pop_back();
        return stack;
      }
    }
    return ctx::protected_fixedsize_stack(kStackBytes).allocate();
  }
  void deallocate(ctx::stack_context& stack) {
    {
      std::lock_guard lock(mutex_);
      if (spare_.size() < kSpareStacks) {
        spare_.push_back(stack);
        return;
      }
    }
    ctx::protected_fixedsize_stack(kStackBytes).deallocate(stack);
  }

 private:
  std::mutex mutex_;
  std::vector<ctx::stack_context> spare_;
};

StackPool& Stacks() {
  static auto* pool = new StackPool();  // never destroyed: fibers may end after main
  return *pool;
}

thread_local Fiber* current = nullptr;

// AddressSanitizer is told of every stack switch (each one is below), so
// that it checks a fiber's frames against the fiber's own stack.
void StartSwitch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size) {
#if defined(OSSEL_FIBER_ASAN)
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** bottom_from,
                  [[maybe_unused]] std::size_t* size_from) {
#if defined(OSSEL_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, bottom_from, size_from);
#endif
}

}  // namespace

struct Fiber {
  EventLoop* loop = nullptr;
  // The fiber's stack, and the one that last switched to it.
  const void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  const void* from_bottom = nullptr;
  std::size_t from_size = 0;
  void* fake_stack = nullptr;
  std::function<void()> body;
  std::function<void()> finished;
  ctx::fiber self;    // the fiber, while it is suspended
  ctx::fiber caller;  // the loop, while the fiber runs
  // The thread's current call belongs to the fiber that set it.
  common::CallRecord* call = nullptr;
  bool done = false;
};

namespace {

// What a fiber's allocator hands Boost.Context: the shared pool. It notes
// the stack's bounds for the sanitizer.
struct PooledStack {
  Fiber* fiber;
  ctx::stack_context allocate() {
    ctx::stack_context stack = Stacks().allocate();
    fiber->stack_size = stack.size;
    fiber->stack_bottom = static_cast<const char*>(stack.sp) - stack.size;
    return stack;
  }
  void deallocate(ctx::stack_context& stack) { Stacks().deallocate(stack); }
};

// Outside the fiber, on its loop's thread.
void Resume(Fiber* fiber) {
  Fiber* outer = current;
  common::CallRecord* outer_call = common::call_detail::current;
  current = fiber;
  common::call_detail::current = fiber->call;
  void* fake_stack = nullptr;
  StartSwitch(&fake_stack, fiber->stack_bottom, fiber->stack_size);
  fiber->self = std::move(fiber->self).resume();
  FinishSwitch(fake_stack, nullptr, nullptr);
  fiber->call = common::call_detail::current;
  common::call_detail::current = outer_call;
  current = outer;
  if (!fiber->done) return;
  std::function<void()> finished = std::move(fiber->finished);
  delete fiber;
  if (finished) finished();
}

// At once when the loop itself (not a fiber) wakes it; posted otherwise.
void ResumeFromLoop(Fiber* fiber) {
  if (current == nullptr && fiber->loop->InLoopThread()) {
    Resume(fiber);
  } else {
    WakeFiber(fiber);
  }
}

}  // namespace

bool FibersAvailable() { return true; }

Fiber* CurrentFiber() { return current; }

EventLoop& FiberLoop(const Fiber& fiber) { return *fiber.loop; }

common::Status SpawnFiber(EventLoop& loop, std::function<void()> body,
                          std::function<void()> finished) {
  auto fiber = std::make_unique<Fiber>();
  fiber->loop = &loop;
  fiber->body = std::move(body);
  fiber->finished = std::move(finished);
  Fiber* raw = fiber.get();
  try {
    raw->self = ctx::fiber(std::allocator_arg, PooledStack{raw}, [raw](ctx::fiber&& caller) {
      FinishSwitch(nullptr, &raw->from_bottom, &raw->from_size);
      raw->caller = std::move(caller);
      raw->body();
      raw->body = nullptr;  // what it holds goes while its stack is there
      raw->done = true;
      StartSwitch(nullptr, raw->from_bottom, raw->from_size);  // for good
      return std::move(raw->caller);
    });
  } catch (const std::exception& e) {
    return common::Status::Error(std::string("cannot start a fiber: ") + e.what());
  }
  Resume(fiber.release());
  return {};
}

void SuspendFiber() {
  Fiber* fiber = current;
  StartSwitch(&fiber->fake_stack, fiber->from_bottom, fiber->from_size);
  fiber->caller = std::move(fiber->caller).resume();
  FinishSwitch(fiber->fake_stack, &fiber->from_bottom, &fiber->from_size);
}

void WakeFiber(Fiber* fiber) {
  fiber->loop->Post([fiber] { Resume(fiber); });
}

void ResumeFiber(Fiber* fiber) { ResumeFromLoop(fiber); }

void SleepOnFiber(Clock::Duration duration, const Cancellation* cancellation) {
  Fiber* fiber = current;
  EventLoop& loop = *fiber->loop;
  if (cancellation != nullptr && cancellation->cancelled()) return;
  struct Sleep {
    bool woken = false;
    EventLoop::TimerId timer = 0;
  };
  auto sleep = std::make_shared<Sleep>();
  auto wake = [fiber, sleep] {
    if (sleep->woken) return;
    sleep->woken = true;
    Resume(fiber);
  };
  sleep->timer =
      loop.After(std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration), wake);
  int waker = -1;
  if (cancellation != nullptr) {
    waker = cancellation->AddWaker([&loop, sleep, wake] {
      loop.Post([&loop, sleep, wake] {
        if (!sleep->woken) loop.CancelTimer(sleep->timer);
        wake();
      });
    });
  }
  SuspendFiber();
  if (cancellation != nullptr) cancellation->RemoveWaker(waker);
}

#endif

void FiberCondition::Wait(std::unique_lock<std::mutex>& lock) {
  if (Fiber* fiber = CurrentFiber()) {
    fibers_.push_back(fiber);
    lock.unlock();
    SuspendFiber();
    lock.lock();
    return;
  }
  threads_.wait(lock);
}

void FiberCondition::NotifyAll() {
  for (Fiber* fiber : fibers_) WakeFiber(fiber);
  fibers_.clear();
  threads_.notify_all();
}

void FiberMutex::lock() {
  std::unique_lock lock(mutex_);
  freed_.Wait(lock, [this] { return !held_; });
  held_ = true;
}

void FiberMutex::unlock() {
  std::lock_guard lock(mutex_);
  held_ = false;
  freed_.NotifyAll();
}

}  // namespace transport
