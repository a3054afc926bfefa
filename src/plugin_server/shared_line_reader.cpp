/*
 * Lets several threads share one input descriptor through an epoll set that holds the input, an
 * optional stop descriptor and two eventfds. Next tries the buffer under the mutex and sleeps in
 * epoll_wait with the mutex released; the thread woken by input reads once and tries the buffer
 * again. Open must succeed before Next is called.
 */
#include "plugin_server/shared_line_reader.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace plugin_server {
namespace {

// Reads errno, so it has to run before another call can change it.
common::Status ErrnoError(const char* what) {
  return common::Status::Error(std::string(what) + ": " + std::strerror(errno));
}

// An eventfd takes an eight-byte integer and adds it to its counter. Neither eventfd is ever read
// here, so `ended_fd_` stays readable after one ring.
void Ring(int fd) {
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

SharedLineReader::SharedLineReader(int fd, std::size_t max_line_bytes, int stop_fd)
    : fd_(fd), stop_fd_(stop_fd), reader_(fd, max_line_bytes) {}

// Closes only what Open created; `fd_` and `stop_fd_` stay open. No thread may still be in Next.
SharedLineReader::~SharedLineReader() {
  for (int fd : {epoll_fd_, more_fd_, ended_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Input is one-shot, so one thread reads it, and it is watched again only
// once every frame of that read is taken; the ended
// signal is level-triggered, so it reaches every waiter; a ring of `more_fd_`
// is an edge that wakes one.
common::Status SharedLineReader::Open() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  more_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ended_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || more_fd_ < 0 || ended_fd_ < 0) {
    return ErrnoError("cannot wait for standard input");
  }
  auto add = [&](int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0;
  };
  if (!add(fd_, EPOLLIN | EPOLLONESHOT) || !add(more_fd_, EPOLLIN | EPOLLET) ||
      !add(ended_fd_, EPOLLIN) || (stop_fd_ >= 0 && !add(stop_fd_, EPOLLIN))) {
    return ErrnoError("cannot wait for standard input");
  }
  return {};
}

// The first reason wins: an error that comes after a stop does not replace the clean end.
void SharedLineReader::EndLocked(common::Status why) {
  if (ended_) return;
  ended_ = true;
  failure_ = std::move(why);
  Ring(ended_fd_);
}

void SharedLineReader::ArmLocked() {
  // At the end of input there is nothing left to watch for, and an armed input needs no second
  // call.
  if (armed_ || reader_.at_end()) return;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.fd = fd_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd_, &event) != 0) {
    // Without a watch no arrival could wake a thread, so reading ends for all of them.
    EndLocked(ErrnoError("waiting for standard input failed"));
    return;
  }
  armed_ = true;
}

std::optional<common::StatusOr<Frame>> SharedLineReader::TakeLocked() {
  if (ended_) {
    if (!failure_.ok()) return common::StatusOr<Frame>(failure_);
    return common::StatusOr<Frame>(Frame{});
  }
  std::optional<Frame> frame = reader_.TakeBuffered();
  if (!frame) {
    ArmLocked();
    return std::nullopt;
  }
  if (frame->kind == Frame::Kind::kEnd) {
    EndLocked({});
    return common::StatusOr<Frame>(Frame{});
  }
  // If one read brings three frames, the first two takers each ring for another waiter and the
  // third arms the input. With nobody waiting no ring is needed, since a thread tries the buffer
  // before it sleeps.
  if (reader_.NeedsInput()) {
    ArmLocked();
  } else if (waiting_ > 0) {
    Ring(more_fd_);
  }
  return common::StatusOr<Frame>(std::move(*frame));
}

common::StatusOr<Frame> SharedLineReader::Next(bool* others_waiting) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto taken = TakeLocked()) {
      if (others_waiting != nullptr) *others_waiting = waiting_ > 0;
      return std::move(*taken);
    }
    // Counted before the lock is released, so a thread that takes a frame in the meantime sees
    // this waiter and rings; epoll keeps that event until epoll_wait runs.
    ++waiting_;
    lock.unlock();
    epoll_event events[4];
    const int ready = ::epoll_wait(epoll_fd_, events, 4, -1);
    // Saved because taking the lock may change errno.
    const int wait_errno = errno;
    lock.lock();
    --waiting_;
    if (ready < 0) {
      if (wait_errno == EINTR) continue;
      errno = wait_errno;
      EndLocked(ErrnoError("waiting for standard input failed"));
      continue;
    }
    // Events of `more_fd_` and `ended_fd_` need no branch: waking is enough, as the loop goes back
    // to TakeLocked.
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stop_fd_) {
        EndLocked({});
      } else if (fd == fd_) {
        // Hang-up and errors are left for read() to report.
        armed_ = false;
        if (auto status = reader_.ReadOnce(); !status.ok()) EndLocked(status);
      }
    }
  }
}

}  // namespace plugin_server
