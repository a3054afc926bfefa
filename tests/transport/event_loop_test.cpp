/*
 * Drives the event loop against a local HTTPS emulator and checks that transfers, timers and
 * fibers share its one thread. The transfer tests hold answers back with added latency or a fault
 * rule, so that work is still in flight when they count, cancel or expire it. Work enters the loop
 * through posted tasks or blocking calls, and promises and futures hand results back to the test
 * thread. Locals captured by reference must therefore outlive the wait for the work that uses
 * them.
 */
#include "transport/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "emulator.h"
#include "transport/cancellation.h"
#include "transport/fiber.h"
#include "transport/loop_transport.h"

namespace transport {
namespace {

// A loop served on a thread of its own for the test's length.
class RunningLoop {
 public:
  RunningLoop() : loop_(EventLoop::Create().value()), thread_([this] { loop_->Run(); }) {}
  // Stop has to come before the join, because the thread returns only when Run does. The join then
  // keeps loop_ alive until Run has finished with it.
  ~RunningLoop() {
    loop_->Stop();
    thread_.join();
  }
  EventLoop& operator*() { return *loop_; }
  EventLoop* operator->() { return loop_.get(); }

 private:
  // Declared before thread_, since members are constructed in this order and the new thread calls
  // Run on the loop at once.
  std::unique_ptr<EventLoop> loop_;
  std::thread thread_;
};

class EventLoopTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so tests use emulator_ and
  // transport_ without checking them for null.
  void SetUp() override {
    auto started = ossel_emulator::Emulator::Start({});
    ASSERT_TRUE(started.ok()) << started.status().message();
    emulator_ = std::move(*started);
    ::setenv("SSL_CERT_FILE", emulator_->ca_path().c_str(), 1);
    // Created only after SSL_CERT_FILE is set: Create reads the variable, and the emulator's
    // certificate is signed by its own CA.
    auto transport = CurlTransport::Create();
    ASSERT_TRUE(transport.ok()) << transport.status().message();
    transport_ = *transport;
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // The path is the one the fault rules below name, so a rule added by a test applies to these
  // requests.
  Request Rules(const char* method) const {
    Request request;
    request.method = method;
    request.url = emulator_->base_url() + "/api/v2/rules";
    // Wrapped in a std::string to compare the text; two const char pointers would compare by
    // address.
    if (std::string(method) == "POST") request.body = R"({"name":"r","script":"s"})";
    return request;
  }

  std::unique_ptr<ossel_emulator::Emulator> emulator_;
  std::shared_ptr<CurlTransport> transport_;
};

// Started together, the transfers of one wave each need a connection; the
// next wave finds them idle and opens none.
TEST_F(EventLoopTest, TransfersRunTogetherOnTheLoopAndKeepTheirConnections) {
  RunningLoop loop;
  emulator_->SetLatencyMs(200);  // every transfer of a wave is started before one ends
  constexpr int kTransfers = 8;
  // Taken once, before both waves, so the difference is cumulative: 8 after the first wave, and
  // still 8 after the second if it reused every connection.
  const int before = emulator_->connections_accepted();
  for (int wave = 0; wave < 2; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    std::promise<void> all_done;
    std::vector<common::StatusOr<Response>> answers;
    bool on_loop = true;
    // Starting all eight transfers from one task puts them on the loop thread, the same thread
    // that runs their callbacks, so answers and on_loop need no lock.
    loop->Post([&] {
      for (int i = 0; i < kTransfers; ++i) {
        StartOnLoop(*loop, *transport_, Rules("GET"),
                    Context().WithTimeout(std::chrono::seconds(20)),
                    [&](common::StatusOr<Response> response) {
                      on_loop = on_loop && loop->InLoopThread();
                      answers.push_back(std::move(response));
                      if (answers.size() == kTransfers) all_done.set_value();
                    });
      }
    });
    // The callbacks write to this wave's locals, so the wave cannot end before the eighth answer
    // has set the promise.
    all_done.get_future().wait();
    EXPECT_TRUE(on_loop);
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer.ok()) << answer.status().message();
      EXPECT_NE(answer->status, 0);
    }
    EXPECT_EQ(emulator_->connections_accepted() - before, kTransfers);
  }
}

// A transfer the tenant is slow to answer ends with its cancellation or its
// deadline; only one that may not be resent says it may have been carried out.
TEST_F(EventLoopTest, CancellationAndDeadlineEndATransferInFlight) {
  RunningLoop loop;
  struct Case {
    const char* name;
    const char* method;
    bool cancel;  // otherwise the deadline ends it
    common::ErrorKind kind;
    bool outcome_unknown;
  };
  for (const Case& c :
       {Case{"cancelled get", "GET", true, common::ErrorKind::kCancelled, false},
        Case{"cancelled post", "POST", true, common::ErrorKind::kCancelled, true},
        Case{"expired post", "POST", false, common::ErrorKind::kDeadlineExceeded, true}}) {
    SCOPED_TRACE(c.name);
    ossel_emulator::FaultRule slow;
    slow.path = "/api/v2/rules";
    slow.status = 0;
    slow.delay_ms = 3000;
    emulator_->AddFault(slow);
    auto cancellation = std::make_shared<Cancellation>();
    // The timeout decides which event comes first. With a cancel, 200 ms beats both the 3000 ms
    // answer and the 30000 ms deadline; without one, the 300 ms deadline beats the answer.
    Context context = Context()
                          .WithCancellation(cancellation)
                          .WithTimeout(c.cancel ? std::chrono::milliseconds(30000)
                                                : std::chrono::milliseconds(300));
    // DoOnLoop holds this thread until the transfer ends, so the cancellation has to come from
    // another one.
    std::thread canceller([&] {
      if (!c.cancel) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancellation->Cancel();
    });
    auto answer = DoOnLoop(*loop, *transport_, Rules(c.method), context);
    canceller.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().kind(), c.kind) << answer.status().message();
    EXPECT_EQ(answer.status().outcome_unknown(), c.outcome_unknown) << answer.status().message();
    EXPECT_EQ(loop->transfers(), 0u);
    // Removes this case's rule so that the next case runs with its own alone.
    emulator_->ClearFaults();
  }
}

// Once the process loop runs, a call of the transport from any thread is a
// transfer of the loop's; once stopped, each call waits on its own again.
TEST_F(EventLoopTest, TheTransportRunsOnTheProcessLoopWhileItRuns) {
  ASSERT_TRUE(StartProcessLoop().ok());
  EventLoop* loop = ProcessLoop();
  ASSERT_NE(loop, nullptr);
  ossel_emulator::FaultRule slow;
  slow.path = "/api/v2/rules";
  slow.status = 0;
  slow.delay_ms = 500;
  emulator_->AddFault(slow);
  // Do blocks its caller until the answer, so it runs on a second thread while this one watches
  // the loop's count.
  std::thread caller([&] {
    auto answer = transport_->Do(Rules("GET"), Context().WithTimeout(std::chrono::seconds(20)));
    EXPECT_TRUE(answer.ok()) << answer.status().message();
  });
  std::size_t seen = 0;
  // The transfer may not have reached the loop yet, so the count is polled, up to 1000 times with
  // 1 ms pauses. The 500 ms delay keeps the transfer countable long enough to be seen.
  for (int i = 0; i < 1000 && seen == 0; ++i) {
    std::promise<std::size_t> counted;
    loop->Post([&] { counted.set_value(loop->transfers()); });
    seen = counted.get_future().get();
    if (seen == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  caller.join();
  EXPECT_EQ(seen, 1u);
  StopProcessLoop();
  EXPECT_EQ(ProcessLoop(), nullptr);
  auto answer = transport_->Do(Rules("GET"), Context().WithTimeout(std::chrono::seconds(20)));
  EXPECT_TRUE(answer.ok()) << answer.status().message();
}

// The timers are set out of order: b is due at 10 ms, c at 20, a at 30 and the end at 40. The
// result is b, a, because c is cancelled in the same task that set it, before the loop can get
// round to running it.
TEST(EventLoopTimers, RunInTheirOrderAndACancelledOneNever) {
  RunningLoop loop;
  std::vector<char> ran;
  std::promise<void> done;
  loop->Post([&] {
    loop->After(std::chrono::milliseconds(30), [&] { ran.push_back('a'); });
    loop->After(std::chrono::milliseconds(10), [&] { ran.push_back('b'); });
    const auto dropped = loop->After(std::chrono::milliseconds(20), [&] { ran.push_back('c'); });
    loop->After(std::chrono::milliseconds(40), [&] { done.set_value(); });
    loop->CancelTimer(dropped);
  });
  done.get_future().wait();
  EXPECT_EQ(ran, (std::vector<char>{'b', 'a'}));
}

// Runs `body(i)` on `count` fibers of `loop`; the future is ready once every
// one has returned.
std::future<void> OnFibers(EventLoop& loop, int count, std::function<void(int)> body) {
  // Shared with the posted task and every completion, since this function returns while the fibers
  // are still running.
  auto all_done = std::make_shared<std::promise<void>>();
  // A plain int, which relies on completions running one at a time on the loop's thread. With a
  // count of zero no completion would ever set the promise.
  auto left = std::make_shared<int>(count);
  loop.Post([&loop, count, body, all_done, left] {
    for (int i = 0; i < count; ++i) {
      auto spawned = SpawnFiber(
          loop, [body, i] { body(i); },
          [all_done, left] {
            if (--*left == 0) all_done->set_value();
          });
      EXPECT_TRUE(spawned.ok()) << spawned.message();
    }
  });
  return all_done->get_future();
}

// Reads the count in a task on the loop's own thread and blocks for it. Calling this from the loop
// thread would deadlock, as the task could not run until the caller returned.
std::size_t TransfersOf(EventLoop& loop) {
  std::promise<std::size_t> counted;
  loop.Post([&] { counted.set_value(loop.transfers()); });
  return counted.get_future().get();
}

// Each fiber's call suspends it, so the loop runs every transfer (and a
// pacing wait) at once on its one thread, and one cancellation ends them all.
TEST_F(EventLoopTest, FibersWaitTogetherOnTheLoopAndACancellationEndsEveryWait) {
  if (!FibersAvailable()) GTEST_SKIP() << "this build serves on threads";
  RunningLoop loop;
  ossel_emulator::FaultRule slow;
  slow.path = "/api/v2/rules";
  slow.status = 0;
  slow.delay_ms = 20000;
  emulator_->AddFault(slow);
  constexpr int kTransfers = 6;
  auto cancellation = std::make_shared<Cancellation>();
  const Context context =
      Context().WithCancellation(cancellation).WithTimeout(std::chrono::seconds(60));
  // Sized up front, so each fiber writes its own slot and nothing is reallocated: 0 to 5 are
  // transfers, alternating GET and POST, and 6 is the sleeper.
  std::vector<common::Status> results(kTransfers + 1);
  std::vector<std::thread::id> threads(kTransfers + 1);
  std::thread::id loop_thread;
  loop->Post([&] { loop_thread = std::this_thread::get_id(); });
  auto done = OnFibers(*loop, kTransfers + 1, [&](int i) {
    threads[i] = std::this_thread::get_id();
    if (i == kTransfers) {
      context.SleepFor(std::chrono::hours(1));
      results[i] = context.Err();
      return;
    }
    auto answer = transport_->Do(Rules(i % 2 ? "POST" : "GET"), context);
    results[i] = answer.ok() ? common::Status() : answer.status();
  });
  std::size_t seen = 0;
  for (int i = 0; i < 2000 && seen < kTransfers; ++i) {
    seen = TransfersOf(*loop);
    if (seen < kTransfers) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(seen, static_cast<std::size_t>(kTransfers));
  cancellation->Cancel();
  // Ten seconds is less than the 20 s answer delay, the 60 s deadline and the one hour sleep, so
  // only the cancellation can end all seven waits in time.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a fiber's wait outlived the cancellation";
  for (int i = 0; i <= kTransfers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(threads[i], loop_thread);
    EXPECT_EQ(results[i].kind(), common::ErrorKind::kCancelled) << results[i].message();
  }
  EXPECT_EQ(TransfersOf(*loop), 0u);
  emulator_->ClearFaults();
}

// A sleep suspends its fiber (the others run meanwhile); a fiber waiting for
// a FiberMutex held across a sleep suspends too, instead of blocking the
// thread its holder needs.
TEST_F(EventLoopTest, SleepsAndLocksOnFibersSuspendRatherThanBlockTheLoop) {
  if (!FibersAvailable()) GTEST_SKIP() << "this build serves on threads";
  RunningLoop loop;
  constexpr int kFibers = 5;
  FiberMutex mutex;
  // Plain ints are enough because the fibers take turns on one thread and switch only where they
  // suspend.
  int started = 0, holders = 0, most_holders = 0;
  std::vector<int> started_after_sleep(kFibers);
  auto done = OnFibers(*loop, kFibers, [&](int i) {
    ++started;
    DefaultClock()->SleepFor(std::chrono::milliseconds(20));
    // All five fibers count themselves before the first 20 ms sleep ends, so each reads 5 here.
    // Had the sleep blocked the thread, the first fiber would read 1.
    started_after_sleep[i] = started;
    std::lock_guard held(mutex);
    most_holders = std::max(most_holders, ++holders);
    // Sleeping with the mutex held gives the other fibers a chance to run and try to take it; a
    // second holder would raise most_holders to 2.
    DefaultClock()->SleepFor(std::chrono::milliseconds(5));
    --holders;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (int after : started_after_sleep) EXPECT_EQ(after, kFibers);
  EXPECT_EQ(most_holders, 1);
}

}  // namespace
}  // namespace transport
