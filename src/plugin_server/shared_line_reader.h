// Lines of one descriptor for many threads: each thread that is free waits
// here, and each arrival wakes one of them, which then runs what it took. A
// request thus reaches the thread that serves it without a hand-off from a
// reader thread, and a thread waits once per request, not twice.
#pragma once

#include <cstddef>
#include <mutex>

#include "common/status.h"
#include "plugin_server/line_reader.h"

namespace plugin_server {

class SharedLineReader {
 public:
  // `stop_fd`, when not -1, ends reading for every thread once it becomes
  // readable.
  SharedLineReader(int fd, std::size_t max_line_bytes, int stop_fd);
  ~SharedLineReader();
  SharedLineReader(const SharedLineReader&) = delete;
  SharedLineReader& operator=(const SharedLineReader&) = delete;

  common::Status Open();

  // Waits for a frame of the caller's own. Once the input has ended, or the
  // stop descriptor fired, every caller gets kEnd; an error when reading
  // failed. `others_waiting`, when given, says whether another thread was
  // left waiting for the next frame.
  common::StatusOr<Frame> Next(bool* others_waiting = nullptr);

 private:
  // Under mutex_: a frame of the buffer, waking one more thread when
  // another is there.
  std::optional<common::StatusOr<Frame>> TakeLocked();
  void EndLocked(common::Status why);
  void ArmLocked();

  const int fd_;
  const int stop_fd_;
  int epoll_fd_ = -1;
  int more_fd_ = -1;   // rung for one more waiter: another frame is buffered
  int ended_fd_ = -1;  // stays readable once reading is over, for every waiter
  std::mutex mutex_;
  LineReader reader_;
  bool armed_ = true;  // input is watched; re-armed once the buffer is used up
  bool ended_ = false;
  common::Status failure_;
  int waiting_ = 0;
};

}  // namespace plugin_server
