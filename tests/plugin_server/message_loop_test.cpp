/*
 * Checks the message loop from outside, by writing JSON-RPC lines into a LoopHarness and examining
 * the answers that come back. Each test supplies a handler that plays the dispatcher and runs on
 * the loop's threads, so state shared with the test is guarded by a mutex or is atomic. Answers
 * may arrive in another order than the requests, which is why they are looked up by id or compared
 * without regard to order. The first group covers validation, errors and framing, the second
 * covers parallel work, end of input and a closed output. State that a handler captures is
 * declared before the harness, so that it outlives the loop thread the harness waits for.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_harness.h"

namespace {

namespace ps = plugin_server;
using nlohmann::json;
using plugin_server_testing::kPatience;
using plugin_server_testing::LoopHarness;
using plugin_server_testing::Request;

// Returns the params as the result, for tests where only the loop's own behaviour matters.
ps::RpcResult Echo(const std::string&, const json& params) { return params; }

// Opened once by the test; dispatches that wait on it fail after kPatience
// instead of hanging the suite.
class Gate {
 public:
  void Open() {
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep until the timeout.
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    // The predicate makes a Wait that starts after Open return true at once, and ignores spurious
    // wake-ups. False means that kPatience ran out with the gate still closed.
    return changed_.wait_for(lock, kPatience, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers keyed by the text of their id. json's own ordering compares signed
// and unsigned numbers inconsistently, so json itself cannot key a map.
class AnswersById {
 public:
  explicit AnswersById(const std::vector<json>& answers) {
    // A repeated id overwrites the earlier answer, so tests compare size() with the expected
    // number to notice a lost or doubled one. The key is the dumped text: the integer 1 gives 1,
    // the string gives "1" with its quotes, and a null id gives null.
    for (const auto& answer : answers) by_text_[answer.at("id").dump()] = answer;
  }
  const json& at(const json& id) const { return by_text_.at(id.dump()); }
  std::size_t count(const json& id) const { return by_text_.count(id.dump()); }
  std::size_t size() const { return by_text_.size(); }

 private:
  std::map<std::string, json> by_text_;
};

AnswersById ById(const std::vector<json>& answers) { return AnswersById(answers); }

TEST(MessageLoopTest, AnswersRequestsByIdAndNeverAnswersNotifications) {
  std::mutex mutex;
  std::vector<std::string> seen;
  LoopHarness loop([&](const std::string& method, const json& params) -> ps::RpcResult {
    // The handler may run on several threads at once, and they all append to the same vector.
    std::lock_guard lock(mutex);
    seen.push_back(method);
    return json{{"method", method}, {"params", params}};
  });
  loop.SendLine(Request(1, "first", {{"a", 1}}));
  loop.SendLine(R"({"jsonrpc":"2.0","id":"two","method":"second"})");  // no params
  loop.SendLine(R"({"jsonrpc":"2.0","method":"note","params":{"x":true}})");
  loop.SendLine(Request(-5, "third"));
  // This is the largest unsigned 64-bit value. It does not fit a signed integer, so the id must
  // pass through the loop without being narrowed.
  loop.SendLine(Request(json(18446744073709551615ull), "fourth"));

  const auto answers = loop.Drain();
  // Five messages go in and four answers come out, as the notification gets none. That it was
  // still dispatched is checked through seen at the end.
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.at("jsonrpc"), "2.0");
    EXPECT_FALSE(answer.contains("error")) << answer;
  }
  auto by_id = ById(answers);
  EXPECT_EQ(by_id.at(1).at("result"), (json{{"method", "first"}, {"params", {{"a", 1}}}}));
  // The request without params must reach the handler as an empty object, not as null.
  EXPECT_EQ(by_id.at("two").at("result"), (json{{"method", "second"}, {"params", json::object()}}));
  EXPECT_EQ(by_id.at(-5).at("result").at("method"), "third");
  EXPECT_EQ(by_id.at(json(18446744073709551615ull)).at("result").at("method"), "fourth");
  EXPECT_FALSE(by_id.count("1")) << "a string id must stay a string, an integer an integer";

  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->ok()) << status->message();
  std::lock_guard lock(mutex);
  EXPECT_THAT(seen, testing::UnorderedElementsAre("first", "second", "note", "third", "fourth"));
}

struct RejectionCase {
  const char* name;
  std::string line;
  int code;
  // The id expected in the answer: the request's own where it could be read and is a string or an
  // integer, otherwise null.
  json id;
};

// Builds a request whose params hold depth arrays inside one another. Nested(2) ends in
// "deep":[[]]}}, which is four levels counting the request object and params.
std::string Nested(int depth) {
  return R"({"jsonrpc":"2.0","id":9,"method":"m","params":{"deep":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

TEST(MessageLoopTest, RefusesMalformedMessagesWithoutDispatching) {
  const std::vector<RejectionCase> cases = {
      {"not json", "hello", ps::kParseError, nullptr},
      {"truncated json with an id", R"({"jsonrpc":"2.0","id":1,"method":"m")", ps::kParseError,
       nullptr},
      {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", ps::kInvalidRequest, nullptr},
      {"empty batch", "[]", ps::kInvalidRequest, nullptr},
      {"bare string", R"("m")", ps::kInvalidRequest, nullptr},
      {"bare number", "42", ps::kInvalidRequest, nullptr},
      {"missing method", R"({"jsonrpc":"2.0","id":1})", ps::kInvalidRequest, 1},
      {"numeric method", R"({"jsonrpc":"2.0","id":2,"method":7})", ps::kInvalidRequest, 2},
      {"null method", R"({"jsonrpc":"2.0","id":"s","method":null})", ps::kInvalidRequest, "s"},
      {"missing jsonrpc", R"({"id":3,"method":"m"})", ps::kInvalidRequest, 3},
      {"old jsonrpc", R"({"jsonrpc":"1.0","id":4,"method":"m"})", ps::kInvalidRequest, 4},
      {"numeric jsonrpc", R"({"jsonrpc":2.0,"id":5,"method":"m"})", ps::kInvalidRequest, 5},
      {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", ps::kInvalidRequest, nullptr},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"m"})", ps::kInvalidRequest, nullptr},
      {"bool id", R"({"jsonrpc":"2.0","id":true,"method":"m"})", ps::kInvalidRequest, nullptr},
      {"array id", R"({"jsonrpc":"2.0","id":[1],"method":"m"})", ps::kInvalidRequest, nullptr},
      {"array params", R"({"jsonrpc":"2.0","id":6,"method":"m","params":[1]})", ps::kInvalidRequest,
       6},
      {"null params", R"({"jsonrpc":"2.0","id":7,"method":"m","params":null})", ps::kInvalidRequest,
       7},
      {"invalid notification", R"({"jsonrpc":"2.0","method":5})", ps::kInvalidRequest, nullptr},
      {"nested too deep", Nested(600), ps::kInvalidRequest, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh counter and a fresh loop, so an answer or a dispatch cannot be
    // credited to the wrong case.
    std::atomic<int> calls{0};
    LoopHarness loop([&](const std::string&, const json&) -> ps::RpcResult {
      ++calls;
      return json::object();
    });
    loop.SendLine(c.line);
    const auto answers = loop.Drain();
    // Exactly one answer is expected even for the invalid notification, which is refused with a
    // null id instead of being passed over in silence.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].at("jsonrpc"), "2.0");
    EXPECT_EQ(answers[0].at("id"), c.id);
    EXPECT_EQ(answers[0].at("error").at("code"), c.code);
    EXPECT_TRUE(answers[0].at("error").at("message").is_string());
    EXPECT_FALSE(answers[0].contains("result"));
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST(MessageLoopTest, NestingUpToTheLimitIsServed) {
  ps::ServeOptions options;
  options.max_nesting_depth = 64;
  LoopHarness loop(Echo, options);
  // The request object and "params" take two levels of the limit.
  const std::string deepest = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"v":)" +
                              std::string(62, '[') + std::string(62, ']') + "}}";
  const std::string too_deep = R"({"jsonrpc":"2.0","id":2,"method":"m","params":{"v":)" +
                               std::string(63, '[') + std::string(63, ']') + "}}";
  loop.SendLine(deepest);
  loop.SendLine(too_deep);
  auto by_id = ById(loop.Drain());
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_TRUE(by_id.at(1).contains("result")) << by_id.at(1);
  // The refused line carries id 2, yet its answer is expected under null, so the id is not
  // recovered from a message nested too deeply.
  EXPECT_EQ(by_id.at(nullptr).at("error").at("code"), ps::kInvalidRequest);
}

TEST(MessageLoopTest, DispatcherErrorsAndFailuresBecomeAnswers) {
  // Each method name selects one way for a dispatch to go wrong, and the last return serves the
  // echo that shows the loop survived them all.
  LoopHarness loop([](const std::string& method, const json& params) -> ps::RpcResult {
    if (method == "unknown") return ps::RpcError{ps::kMethodNotFound, "Method not found: unknown"};
    // The byte \xff is never valid in UTF-8. The error must still arrive with its own code and the
    // readable part of its message.
    if (method == "bad_params") return ps::RpcError{ps::kInvalidParams, "\"type\" \xff missing"};
    if (method == "throw") throw std::runtime_error("boom");
    // An int is not a std::exception, so a handler that catches only that type would let it
    // escape.
    if (method == "throw_int") throw 42;
    // A discarded value is what the JSON library uses for a failed parse. It is no usable result,
    // so an internal error is expected.
    if (method == "no_result") return json(json::value_t::discarded);
    // \xc3 opens a two-byte sequence that \x28 does not continue, so the library's default dump
    // throws on this text. Unlike a bad error message, a bad result must turn into an internal
    // error.
    if (method == "bad_utf8") return json{{"text", "\xc3\x28"}};
    return params;
  });
  loop.SendLine(Request(1, "unknown"));
  loop.SendLine(Request(2, "bad_params"));
  loop.SendLine(Request(3, "throw"));
  loop.SendLine(Request(4, "throw_int"));
  loop.SendLine(Request(5, "no_result"));
  loop.SendLine(Request(6, "bad_utf8"));
  loop.SendLine(R"({"jsonrpc":"2.0","method":"throw"})");  // a failing notification stays silent
  loop.SendLine(Request(7, "echo", {{"still", "serving"}}));

  auto by_id = ById(loop.Drain());
  // Eight messages were sent, and the failing notification accounts for the missing answer.
  ASSERT_EQ(by_id.size(), 7u);
  auto code = [&](int id) { return by_id.at(id).at("error").at("code").get<int>(); };
  EXPECT_EQ(code(1), ps::kMethodNotFound);
  EXPECT_EQ(by_id.at(1).at("error").at("message"), "Method not found: unknown");
  EXPECT_EQ(code(2), ps::kInvalidParams);
  EXPECT_THAT(by_id.at(2).at("error").at("message").get<std::string>(),
              testing::HasSubstr("missing"));
  EXPECT_EQ(code(3), ps::kInternalError);
  EXPECT_THAT(by_id.at(3).at("error").at("message").get<std::string>(), testing::HasSubstr("boom"));
  EXPECT_EQ(code(4), ps::kInternalError);
  EXPECT_EQ(code(5), ps::kInternalError);
  EXPECT_EQ(code(6), ps::kInternalError);
  EXPECT_EQ(by_id.at(7).at("result"), (json{{"still", "serving"}}));
  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->ok());
}

TEST(MessageLoopTest, FramingCapsLinesAndSkipsBlankOnes) {
  ps::ServeOptions options;
  options.max_message_bytes = 64;
  LoopHarness loop(Echo, options);
  // Brings a valid request to an exact length without changing its meaning. Request(1, "m") takes
  // 49 bytes, so 15 spaces bring it to 64. A size below the request's own length would cut it
  // short.
  auto padded = [](int id, std::size_t size) {
    std::string line = Request(id, "m");
    line.resize(size, ' ');  // JSON allows trailing white space
    return line;
  };
  // A line of exactly 64 bytes passes and one of 65 does not, which also shows that the line feed
  // is not counted against the cap.
  loop.SendLine(padded(1, 64));
  loop.SendLine(padded(2, 65));
  loop.SendLine(std::string(1 << 20, 'x'));  // far past the cap, in many reads
  // An empty line and one holding only spaces and a carriage return must produce no answer, not
  // even a parse error.
  loop.Send("\n   \r\n");
  loop.SendLine(Request(3, "m"));
  loop.Send(Request(4, "m"));  // the last message may lack its line feed

  const auto answers = loop.Drain();
  // Ids 1, 3 and 4 succeed and the two oversized lines are refused, which makes five. Requests 3
  // and 4 also prove that reading finds the next line start after an oversized one.
  ASSERT_EQ(answers.size(), 5u);
  std::vector<json> ok_ids;
  int oversized = 0;
  for (const auto& answer : answers) {
    if (answer.contains("result")) {
      ok_ids.push_back(answer.at("id"));
    } else {
      // An oversized line is answered with a null id even when, as for request 2, its text holds a
      // valid one.
      EXPECT_EQ(answer.at("id"), nullptr);
      EXPECT_EQ(answer.at("error").at("code"), ps::kInvalidRequest);
      ++oversized;
    }
  }
  EXPECT_EQ(oversized, 2);
  EXPECT_THAT(ok_ids, testing::UnorderedElementsAre(1, 3, 4));
}

// A host that gives up on a silent plug-in hears from it while one long
// request runs.
TEST(MessageLoopConcurrencyTest, ALongRequestIsAccompaniedByEmptyLines) {
  ps::ServeOptions options;
  options.keep_alive_interval = std::chrono::milliseconds(50);
  LoopHarness loop(
      [](const std::string& method, const json&) -> ps::RpcResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return json{{"method", method}};
      },
      options);
  loop.SendLine(Request(1, "walk"));
  auto answer = loop.ReadAnswer();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->at("id"), 1);
  // Ten intervals of 50 ms fit into the 500 ms sleep. Asking for only two leaves room for a slow
  // machine. ReadAnswer counted the empty lines while it waited for the answer.
  EXPECT_GE(loop.empty_lines(), 2);
}

TEST(MessageLoopConcurrencyTest, AnswersAFastRequestWhileAnEarlierOneIsSlow) {
  Gate gate;
  LoopHarness loop([&](const std::string& method, const json&) -> ps::RpcResult {
    // The slow request holds its thread until the gate opens. If the test stops early, the wait
    // gives up after kPatience, so the harness destructor can still join the loop.
    if (method == "slow" && !gate.Wait()) return ps::RpcError{ps::kInternalError, "gate timeout"};
    return json{{"method", method}};
  });
  loop.SendLine(Request(1, "slow"));
  loop.SendLine(Request(2, "fast"));
  auto first = loop.ReadAnswer();
  ASSERT_TRUE(first.has_value()) << "the fast request was held up behind the slow one";
  EXPECT_EQ(first->at("id"), 2);
  // Opened only after the fast answer was read, so the slow one cannot have finished first. Drain
  // then waits for it.
  gate.Open();
  auto rest = loop.Drain();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].at("id"), 1);
  EXPECT_EQ(rest[0].at("result").at("method"), "slow");
}

// Requests wait on the network, so the default pool keeps a host's usual
// parallelism in flight even where the machine has only a couple of cores.
// The second round comes in one write, to the threads the first left
// waiting, and is spread over them too.
TEST(MessageLoopConcurrencyTest, RunsAsManyRequestsAtOnceAsThePoolHasThreads) {
  // An explicit pool of five threads is tried first, then the default options. The default case
  // asks for only kMinThreads requests at once, so a larger pool passes too.
  ps::ServeOptions five;
  five.threads = 5;
  const struct {
    ps::ServeOptions options;
    int at_once;
  } cases[] = {{five, 5}, {ps::ServeOptions{}, static_cast<int>(ps::ServeOptions::kMinThreads)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_once);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    LoopHarness loop(
        [&](const std::string&, const json& params) -> ps::RpcResult {
          std::unique_lock lock(mutex);
          ++inside;
          changed.notify_all();
          // Only returns once every request of its round is inside at the same time.
          const int enough = c.at_once * params.at("round").get<int>();
          const bool all = changed.wait_for(lock, kPatience, [&] { return inside >= enough; });
          return json{{"all_inside", all}};
        },
        c.options);
    for (int i = 0; i < c.at_once; ++i) loop.SendLine(Request(i, "m", {{"round", 1}}));
    // All answers of the first round are read before the second is sent, so no request of round
    // one still occupies a thread.
    for (int i = 0; i < c.at_once; ++i) {
      auto answer = loop.ReadAnswer();
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->at("result").at("all_inside"), true);
    }
    std::string burst;
    // Ids continue where the first round stopped, 5 to 9 with five threads, and the lines are
    // joined so that one Send carries them all.
    for (int i = 0; i < c.at_once; ++i) burst += Request(c.at_once + i, "m", {{"round", 2}}) + "\n";
    loop.Send(burst);
    const auto answers = loop.Drain();
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(c.at_once));
    for (const auto& answer : answers) EXPECT_EQ(answer.at("result").at("all_inside"), true);
  }
}

TEST(MessageLoopConcurrencyTest, EndOfInputFinishesEveryRequestInFlight) {
  constexpr int kRequests = 40;
  ps::ServeOptions options;
  options.threads = 4;
  std::atomic<int> finished{0};
  LoopHarness loop(
      [&](const std::string&, const json& params) -> ps::RpcResult {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished;
        return params;
      },
      options);
  std::string burst;
  // Forty requests of 5 ms on four threads need about 50 ms, so the input closes while most of
  // them are still queued or running.
  for (int i = 0; i < kRequests; ++i) burst += Request(i, "m", {{"n", i}}) + "\n";
  loop.Send(burst);
  loop.CloseInput();

  // Finish comes before any answer is read. That works because forty short answers fit in the
  // pipe's buffer, so the loop's writes do not block on a reader.
  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value()) << "the loop did not end after end of input";
  EXPECT_TRUE(status->ok()) << status->message();
  EXPECT_EQ(finished.load(), kRequests);
  // Drain closes the input again, which does nothing the second time, and collects what was left
  // in the pipe.
  auto by_id = ById(loop.Drain());
  ASSERT_EQ(by_id.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(by_id.at(i).at("result").at("n"), i);
}

TEST(MessageLoopConcurrencyTest, EndOfInputCancelsTheWorkInFlightAndStillAnswersIt) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, cancelled = false;
  ps::ServeOptions options;
  // The loop calls this hook at end of input. It must be set before the harness is built, because
  // the harness hands the loop a copy of the options.
  options.on_input_closed = [&] {
    std::lock_guard lock(mutex);
    cancelled = true;
    changed.notify_all();
  };
  // Works until cancelled; without the hook it would wait out its patience.
  LoopHarness loop(
      [&](const std::string&, const json&) -> ps::RpcResult {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // The result records whether the hook or the timeout ended the wait, so an answer that
        // merely arrives late cannot pass for a cancelled one.
        const bool seen = changed.wait_for(lock, kPatience, [&] { return cancelled; });
        return json{{"cancelled", seen}};
      },
      options);
  loop.SendLine(Request(1, "walk"));
  {
    // The input may be closed only once the request is inside the handler. Otherwise the hook
    // could run first and the test would not show work in flight being cancelled.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return started; }));
  }
  loop.CloseInput();

  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value()) << "the loop did not end after end of input";
  EXPECT_TRUE(status->ok()) << status->message();
  auto answers = loop.Drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].at("result").at("cancelled"), true);
}

TEST(MessageLoopConcurrencyTest, StopsWhenTheHostNoLongerTakesAnswers) {
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the whole test
  // process. When it is ignored, the write fails with an error that the loop can report.
  std::signal(SIGPIPE, SIG_IGN);  // as the process entry does
  LoopHarness loop(Echo);
  // Closed before the request is sent, so the very first answer already has no reader. Nothing may
  // be read through the harness after this.
  loop.CloseOutput();
  loop.SendLine(Request(1, "m"));
  // Input stays open: the failed write alone must end the loop.
  auto status = loop.Finish();
  ASSERT_TRUE(status.has_value()) << "the loop kept waiting for input after the host left";
  EXPECT_FALSE(status->ok());
  EXPECT_THAT(status->message(), testing::HasSubstr("writing standard output failed"));
}

}  // namespace
