// The message loop's form on an event loop: input read there, each request
// on a fiber of its own.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_harness.h"
#include "transport/cancellation.h"
#include "transport/clock.h"
#include "transport/event_loop.h"
#include "transport/fiber.h"

namespace {

namespace ps = plugin_server;
using nlohmann::json;
using plugin_server_testing::LoopHarness;
using plugin_server_testing::Request;

class FiberLoopConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!transport::FibersAvailable()) GTEST_SKIP() << "this build serves on threads";
    auto made = transport::EventLoop::Create();
    ASSERT_TRUE(made.ok()) << made.status().message();
    loop_ = std::move(made).value();
    thread_ = std::thread([this] { loop_->Run(); });
  }
  void TearDown() override {
    if (!loop_) return;
    loop_->Stop();
    thread_.join();
  }

  ps::ServeOptions Options() {
    ps::ServeOptions options;
    options.event_loop = [this] { return loop_.get(); };
    return options;
  }

  // A wait that suspends the fiber it runs on.
  static void Sleep(std::chrono::milliseconds duration) {
    transport::DefaultClock()->SleepFor(duration);
  }

  std::unique_ptr<transport::EventLoop> loop_;
  std::thread thread_;
};

// Every request runs on the loop's thread, as many at once as the limit
// lets in; lines too long or blank are dealt with as on threads.
TEST_F(FiberLoopConcurrencyTest, ServesRequestsTogetherOnTheLoopUpToTheLimit) {
  ps::ServeOptions options = Options();
  options.threads = 4;
  options.max_message_bytes = 200;
  std::thread::id loop_thread;
  int inside = 0, most_inside = 0;
  LoopHarness loop(
      [&](const std::string&, const json& params) -> ps::RpcResult {
        loop_thread = std::this_thread::get_id();
        most_inside = std::max(most_inside, ++inside);
        Sleep(std::chrono::milliseconds(30));
        --inside;
        return json{{"n", params.at("n")},
                    {"on_loop", transport::CurrentFiber() != nullptr &&
                                    std::this_thread::get_id() == loop_thread}};
      },
      options);
  constexpr int kRequests = 12;
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += Request(i, "m", {{"n", i}}) + "\n";
  burst += "   \n" + std::string(300, 'x') + "\n";
  loop.Send(burst);
  const auto answers = loop.Drain();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRequests + 1));
  int oversized = 0;
  for (const auto& answer : answers) {
    if (answer.contains("error")) {
      ++oversized;
      EXPECT_EQ(answer.at("error").at("code"), ps::kInvalidRequest);
      continue;
    }
    EXPECT_EQ(answer.at("result").at("on_loop"), true) << answer;
  }
  EXPECT_EQ(oversized, 1);
  EXPECT_EQ(most_inside, 4) << "requests ran one by one, or past the limit";
  EXPECT_NE(loop_thread, std::this_thread::get_id());
}

// Nesting up to the protocol's cap is copied and printed recursively on a
// fiber's stack.
TEST_F(FiberLoopConcurrencyTest, TheDeepestRequestFitsOnAFiberStack) {
  LoopHarness loop([](const std::string&, const json& params) -> ps::RpcResult { return params; },
                   Options());
  const std::size_t levels = protocol::kMaxNestingDepth - 2;
  loop.SendLine(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"v":)" +
                std::string(levels, '[') + std::string(levels, ']') + "}}");
  const auto answers = loop.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].contains("result")) << answers[0].dump().substr(0, 200);
}

// End of input runs the hook, whose cancellation cuts a fiber's long wait
// short; the request is still answered. Meanwhile keep-alive lines go out.
TEST_F(FiberLoopConcurrencyTest, EndOfInputCancelsAWaitInFlightWhichStillIsAnswered) {
  auto cancellation = std::make_shared<transport::Cancellation>();
  ps::ServeOptions options = Options();
  options.keep_alive_interval = std::chrono::milliseconds(20);
  options.on_input_closed = [cancellation] { cancellation->Cancel(); };
  bool started = false;
  LoopHarness loop(
      [&](const std::string&, const json&) -> ps::RpcResult {
        started = true;
        transport::DefaultClock()->SleepUnlessCancelled(std::chrono::hours(1), *cancellation);
        return json{{"cancelled", cancellation->cancelled()}};
      },
      options);
  loop.SendLine(Request(1, "walk"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten keep-alive intervals
  loop.CloseInput();
  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value()) << "the loop did not end after end of input";
  EXPECT_TRUE(status->ok()) << status->message();
  const auto answers = loop.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].at("result").at("cancelled"), true);
  EXPECT_TRUE(started);
  EXPECT_GE(loop.empty_lines(), 2);
}

TEST_F(FiberLoopConcurrencyTest, StopsWhenTheHostNoLongerTakesAnswers) {
  std::signal(SIGPIPE, SIG_IGN);
  LoopHarness loop([](const std::string&, const json& params) -> ps::RpcResult { return params; },
                   Options());
  loop.CloseOutput();
  loop.SendLine(Request(1, "m"));
  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value()) << "the loop kept waiting for input after the host left";
  EXPECT_FALSE(status->ok());
  EXPECT_THAT(status->message(), testing::HasSubstr("writing standard output failed"));
}

}  // namespace
