#include "plugin_server/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plugin_server {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

common::Status ErrnoError(const char* what) {
  return common::Status::Error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line_bytes, int stop_fd)
    : fd_(fd), max_line_bytes_(max_line_bytes), stop_fd_(stop_fd), buffer_(kChunkBytes) {}

common::StatusOr<Frame> LineReader::Next() {
  for (;;) {
    while (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const std::size_t available = end_ - begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : available;
      if (!skipping_) {
        if (line_.size() + length > max_line_bytes_) {
          skipping_ = true;
          std::string().swap(line_);  // give the memory back now
        } else {
          line_.append(start, length);
        }
      }
      begin_ += length;
      if (newline == nullptr) break;
      ++begin_;
      if (skipping_) {
        skipping_ = false;
        return Frame{Frame::Kind::kOversized, {}};
      }
      Frame frame{Frame::Kind::kLine, std::move(line_)};
      line_.clear();
      return frame;
    }
    if (at_end_) return Frame{};

    auto readable = WaitReadable();
    if (!readable.ok()) return readable.status();
    if (!*readable) {
      at_end_ = true;
      return Frame{};
    }
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return ErrnoError("reading standard input failed");
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) {
      // A last message without its line feed still counts.
      at_end_ = true;
      if (skipping_) {
        skipping_ = false;
        return Frame{Frame::Kind::kOversized, {}};
      }
      if (!line_.empty()) {
        Frame frame{Frame::Kind::kLine, std::move(line_)};
        line_.clear();
        return frame;
      }
      return Frame{};
    }
  }
}

common::StatusOr<bool> LineReader::WaitReadable() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  const nfds_t count = stop_fd_ < 0 ? 1 : 2;
  for (;;) {
    const int ready = ::poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("waiting for standard input failed");
    }
    if (count == 2 && fds[1].revents != 0) return false;
    // Hang-up and errors are left for read() to report.
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace plugin_server
