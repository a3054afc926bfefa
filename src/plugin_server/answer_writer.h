// Writes whole answer lines to one file descriptor from many threads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "common/status.h"

namespace plugin_server {

class AnswerWriter {
 public:
  explicit AnswerWriter(int fd) : fd_(fd) {}

  // Writes `line` in full before any other line starts. After the first
  // failure (the host has gone) every later call fails at once.
  common::Status Write(std::string_view line);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The first failure, once failed() is true.
  common::Status failure() const;

 private:
  const int fd_;
  mutable std::mutex mutex_;
  std::atomic<bool> failed_{false};
  common::Status failure_;
};

// Writes all of `data` to `fd`, retrying short writes and interruptions.
common::Status WriteAll(int fd, std::string_view data);

}  // namespace plugin_server
