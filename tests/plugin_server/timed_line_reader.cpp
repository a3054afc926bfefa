/*
 * Turns the byte stream of a descriptor into lines, or into one whole text, under a time limit.
 * ReadLine and ReadToEnd fix their deadline once on entry, then let Fill append one chunk at a
 * time to the shared buffer. Bytes read beyond a line feed stay there for the next call.
 */
#include "timed_line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace plugin_server_testing {

bool TimedLineReader::Fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The cast drops fractions, so less than a millisecond left counts as timed out, and poll
    // never gets a negative timeout, which would block without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out_ = true;
      return false;
    }
    pollfd in{fd_, POLLIN, 0};
    const int ready = ::poll(&in, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // re-check the deadline
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of input; a read error other than EINTR ends the input the same way.
    if (n <= 0) {
      at_end_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> TimedLineReader::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      // With "ab\ncd" buffered, this returns "ab" and keeps "cd".
      buffer_.erase(0, newline + 1);
      return line;
    }
    // A last line without a line feed is not returned here; it stays buffered, and ReadToEnd can
    // still fetch it.
    if (at_end_ || !Fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> TimedLineReader::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!at_end_) {
    if (!Fill(deadline) && timed_out_) return std::nullopt;
  }
  std::string all;
  all.swap(buffer_);
  return all;
}

}  // namespace plugin_server_testing
