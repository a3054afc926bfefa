// Reads lines from a descriptor with a deadline, so a test that expects an
// answer fails instead of hanging when none comes.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace plugin_server_testing {

class TimedLineReader {
 public:
  explicit TimedLineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; nullopt on end of input or timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Everything up to end of input; nullopt on timeout.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds timeout);
  bool timed_out() const { return timed_out_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_;
  std::string buffer_;
  bool at_end_ = false;
  bool timed_out_ = false;
};

}  // namespace plugin_server_testing
