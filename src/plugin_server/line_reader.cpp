/*
 * Bytes move from read() into a fixed buffer, and from there into line_, which carries a partial
 * line across reads until its line feed turns it into a frame. The caller alternates the two
 * halves: drain the buffer, then read once, since each read overwrites the buffer from its start.
 */
#include "plugin_server/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plugin_server {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

}  // namespace

LineReader::LineReader(int fd, std::size_t max_line_bytes)
    : fd_(fd), max_line_bytes_(max_line_bytes), buffer_(kChunkBytes) {}

std::optional<Frame> LineReader::TakeBuffered() {
  while (begin_ < end_) {
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : available;
    if (!skipping_) {
      // The cap counts what earlier reads left in line_: with a cap of 5, "abc" followed by
      // "def\n" makes 6, so the line is dropped and reported once its line feed arrives.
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
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // appended.
    line_.clear();
    return frame;
  }
  if (!at_end_) return std::nullopt;
  // A last message without its line feed still counts.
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

bool LineReader::HasBuffered() const {
  // End of input counts as buffered because TakeBuffered() then has at least the end frame to
  // give.
  return at_end_ || std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr;
}

bool LineReader::NeedsInput() {
  if (HasBuffered()) return false;
  (void)TakeBuffered();  // takes in the partial line; no frame is complete
  return true;
}

common::Status LineReader::ReadOnce() {
  if (at_end_ || begin_ < end_) return {};  // what was read is not taken yet
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return common::Status::Error(std::string("reading standard input failed: ") +
                                   std::strerror(errno));
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) at_end_ = true;
    return {};
  }
}

}  // namespace plugin_server
