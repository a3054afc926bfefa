/*
 * Callers append lines to a shared buffer under a mutex, and the one that finds no write under way
 * drains it through WriteAll, batch by batch outside the lock, until it is empty or a write fails.
 */
#include "plugin_server/answer_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plugin_server {

common::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits without a time limit for room; an error or hang-up also ends the wait, and the
        // next write reports it.
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return common::Status::Error(std::string("writing standard output failed: ") +
                                   std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

common::Status AnswerWriter::Write(std::string_view line) {
  std::unique_lock lock(mutex_);
  // Relaxed is enough here, since failed_ is set under this mutex.
  if (failed_.load(std::memory_order_relaxed)) return failure_;
  pending_.append(line);
  if (writing_) return {};  // the writing thread takes it before it stops
  writing_ = true;
  std::string batch;
  while (!pending_.empty()) {
    batch.clear();
    batch.swap(pending_);
    lock.unlock();
    common::Status status = WriteAll(fd_, batch);
    lock.lock();
    if (!status.ok()) {
      failure_ = status;
      failed_.store(true, std::memory_order_release);
      // Drops lines queued during the failed write, whose callers already got success.
      pending_.clear();
      writing_ = false;
      return status;
    }
  }
  writing_ = false;
  return {};
}

common::Status AnswerWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace plugin_server
