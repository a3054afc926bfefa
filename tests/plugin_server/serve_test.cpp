/*
 * Tests the whole server as a separate process, from the cookie check and handshake through the
 * answers to the exit code. A test starts the plug-in, reads the handshake line where one is due,
 * writes requests and closes a stream. It then reads the output to its end and checks how the
 * process finished. Standard output and standard error are captured apart, which shows that stray
 * prints stay out of the protocol.
 */
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loop_harness.h"
#include "plugin_process.h"
#include "plugin_server/serve.h"

namespace {

namespace ps = plugin_server;
using nlohmann::json;
using plugin_server_testing::kPatience;
using plugin_server_testing::PluginProcess;
using plugin_server_testing::Request;

std::unique_ptr<PluginProcess> StartPlugin(std::optional<std::string> cookie) {
  auto process = PluginProcess::Start(PLUGIN_SERVER_TEST_PLUGIN, std::move(cookie));
  // Only a non-fatal failure can be recorded here, since the ASSERT macros need a function
  // returning void. Callers therefore check for a null pointer before they go on.
  if (!process.ok()) ADD_FAILURE() << process.status().message();
  return process.ok() ? std::move(*process) : nullptr;
}

std::unique_ptr<PluginProcess> StartAndHandshake() {
  auto plugin = StartPlugin(std::string(ps::kMagicCookieValue));
  if (!plugin) return nullptr;
  auto line = plugin->output().ReadLine(kPatience);
  // ReadLine gives the line without its line feed, so one is added back before the comparison.
  // Reading it here also leaves only answers in the output for the tests that follow.
  EXPECT_EQ(line.value_or("<nothing>") + "\n", ps::kHandshakeLine);
  return plugin;
}

// Folds the three outcomes into one number: a normal exit gives its code from 0 up, a signal gives
// its negative, such as -9 for SIGKILL, and a child that did not end gives -1000.
int ExitCode(std::optional<int> wait_status) {
  if (!wait_status) return -1000;  // did not end
  if (WIFSIGNALED(*wait_status)) return -WTERMSIG(*wait_status);
  return WEXITSTATUS(*wait_status);
}

std::vector<json> ParseLines(const std::string& text) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated output: " << text.substr(start);
    // The check above does not stop the function, and without this break the next start would wrap
    // round to 0 and the loop would never end.
    if (end == std::string::npos) break;
    lines.push_back(json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

TEST(ServeTest, RefusesToRunWhenNotStartedByTheHost) {
  // An unset cookie and an empty one are separate cases: the first leaves the variable out of the
  // child's environment, the second defines it with no value.
  const std::vector<std::optional<std::string>> cookies = {std::nullopt, std::string(""),
                                                           std::string("4b1d7c2e-cairn-plugin-x"),
                                                           std::string("4B1D7C2E-CAIRN-PLUGIN")};
  for (const auto& cookie : cookies) {
    SCOPED_TRACE(cookie.value_or("<unset>"));
    auto plugin = StartPlugin(cookie);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(ExitCode(plugin->Wait(kPatience)), 1);
    EXPECT_EQ(plugin->output().ReadToEnd(kPatience), "") << "no handshake may be printed";
    // The factory announces itself on standard error, so equality shows it never ran.
    EXPECT_EQ(plugin->errors().ReadToEnd(kPatience),
              std::string(ps::kNotStartedByHostMessage) + "\n");
  }
}

TEST(ServeTest, HandshakeThenOnlyAnswersOnStandardOutput) {
  auto plugin = StartAndHandshake();
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->WriteLine(Request(1, "print")));
  ASSERT_TRUE(plugin->WriteLine(Request("e", "echo", {{"k", "v"}})));
  ASSERT_TRUE(plugin->WriteLine("{oops"));
  plugin->CloseInput();

  auto rest = plugin->output().ReadToEnd(kPatience);
  ASSERT_TRUE(rest.has_value());
  const auto answers = ParseLines(*rest);
  ASSERT_EQ(answers.size(), 3u) << *rest;
  // The ids are one integer, one string and one null. With a single number among them, json's own
  // ordering is good enough for a key here.
  std::map<json, json> by_id;
  for (const auto& answer : answers) by_id[answer.at("id")] = answer;
  ASSERT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id.at(1).at("result"), json::object());
  EXPECT_EQ(by_id.at("e").at("result"), (json{{"k", "v"}}));
  EXPECT_EQ(by_id.at(nullptr).at("error").at("code"), ps::kParseError);
  EXPECT_EQ(ExitCode(plugin->Wait(kPatience)), 0);
  auto log = plugin->errors().ReadToEnd(kPatience);
  // Both stray texts must turn up on standard error. ParseLines has already shown that standard
  // output held nothing but JSON lines.
  EXPECT_THAT(log.value_or(""), testing::HasSubstr("stray printf"));
  EXPECT_THAT(log.value_or(""), testing::HasSubstr("stray cout"));
}

TEST(ServeConcurrencyTest, EndOfInputWithRequestsInFlightAnswersAllThenExitsZero) {
  auto plugin = StartAndHandshake();
  ASSERT_NE(plugin, nullptr);
  constexpr int kRequests = 12;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(plugin->WriteLine(Request(i, "sleep", {{"ms", 50}})));
  }
  plugin->CloseInput();
  auto rest = plugin->output().ReadToEnd(kPatience);
  ASSERT_TRUE(rest.has_value());
  std::vector<int> ids;
  for (const auto& answer : ParseLines(*rest)) ids.push_back(answer.at("id").get<int>());
  // Requests run in parallel, so answers come in no fixed order. Sorting keeps duplicates, so a
  // doubled or missing answer still makes the lists differ.
  std::sort(ids.begin(), ids.end());
  std::vector<int> expected(kRequests);
  for (int i = 0; i < kRequests; ++i) expected[i] = i;
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(ExitCode(plugin->Wait(kPatience)), 0);
}

TEST(ServeConcurrencyTest, HostGoneEndsTheProcessWithoutASignal) {
  auto plugin = StartAndHandshake();
  ASSERT_NE(plugin, nullptr);
  // The handshake was read before this, so the failure can come only from the answer to the
  // request below.
  plugin->CloseOutput();
  ASSERT_TRUE(plugin->WriteLine(Request(1, "echo")));
  // Input stays open; the failed answer alone must end the process.
  const int code = ExitCode(plugin->Wait(kPatience));
  EXPECT_GE(code, 0) << "killed by signal " << -code;
  // A failed write must end in a reported error: 0 would hide it, and a negative value would mean
  // that a signal such as SIGPIPE ended the process.
  EXPECT_EQ(code, 1);
}

}  // namespace
