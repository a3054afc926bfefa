// Writes whole answer lines to one file descriptor from many threads, in
// batches.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "common/status.h"

namespace plugin_server {

// Lines that become ready while another thread is writing go out together
// in that thread's next write: the thread that writes keeps writing until
// nothing is pending, so a finished line is never left waiting, and no
// thread waits for another's write to finish.
class AnswerWriter {
 public:
  explicit AnswerWriter(int fd) : fd_(fd) {}

  // Queues `line` whole, and writes it (with whatever else is pending)
  // unless another thread is writing, which then writes it before it
  // returns. After the first failure (the host has gone) every later call
  // fails at once; a line handed to a writing thread that then fails is
  // reported by that thread.
  common::Status Write(std::string_view line);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The first failure, once failed() is true.
  common::Status failure() const;

 private:
  const int fd_;
  mutable std::mutex mutex_;
  std::string pending_;   // queued, not written yet
  bool writing_ = false;  // a thread is writing; it takes pending_ before it stops
  std::atomic<bool> failed_{false};
  common::Status failure_;
};

// Writes all of `data` to `fd`, retrying short writes and interruptions.
common::Status WriteAll(int fd, std::string_view data);

}  // namespace plugin_server
