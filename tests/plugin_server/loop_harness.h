// Runs a MessageLoop on its own thread between two pipes, the way the
// process entry wires it to standard input and output.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "plugin_server/dispatcher.h"
#include "plugin_server/serve_options.h"
#include "timed_line_reader.h"

namespace plugin_server_testing {

inline constexpr std::chrono::seconds kPatience{30};

using Handler = std::function<plugin_server::RpcResult(const std::string&, const nlohmann::json&)>;

class HandlerDispatcher : public plugin_server::Dispatcher {
 public:
  explicit HandlerDispatcher(Handler handler) : handler_(std::move(handler)) {}
  plugin_server::RpcResult Dispatch(const std::string& method,
                                    const nlohmann::json& params) override {
    return handler_(method, params);
  }

 private:
  Handler handler_;
};

class LoopHarness {
 public:
  LoopHarness(Handler handler, plugin_server::ServeOptions options = {});
  ~LoopHarness();

  void Send(const std::string& data);  // written as given, no line feed added
  void SendLine(const std::string& line) { Send(line + "\n"); }
  void CloseInput();
  void CloseOutput();
  // The next answer, parsed; nullopt when none comes within kPatience.
  // Empty lines are skipped and counted.
  std::optional<nlohmann::json> ReadAnswer();
  int empty_lines() const { return empty_lines_; }
  // Closes the input and collects every answer up to the loop's end.
  std::vector<nlohmann::json> Drain();
  // The loop's result; nullopt when it does not return within kPatience.
  std::optional<common::Status> Finish();

 private:
  HandlerDispatcher dispatcher_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::optional<TimedLineReader> reader_;
  std::future<common::Status> result_;
  std::optional<common::Status> finished_;
  int empty_lines_ = 0;
};

// A request line.
std::string Request(const nlohmann::json& id, const std::string& method,
                    const nlohmann::json& params = nlohmann::json::object());

}  // namespace plugin_server_testing
