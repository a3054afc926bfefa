// Splits a byte stream from a file descriptor into lines, with a cap on the
// length of one line so that a missing line feed cannot exhaust memory. It
// never waits: the caller reads when the descriptor is readable. Not
// thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace plugin_server {

struct Frame {
  enum class Kind {
    kLine,       // `text` holds one line without its line feed
    kOversized,  // a line longer than the cap was skipped
    kEnd,        // end of input, or the reader was stopped
  };
  Kind kind = Kind::kEnd;
  std::string text;
};

class LineReader {
 public:
  LineReader(int fd, std::size_t max_line_bytes);

  // The next frame among the bytes read so far; kEnd once the input has
  // ended and every frame before it was taken; nothing while more input is
  // needed.
  std::optional<Frame> TakeBuffered();
  // True when TakeBuffered() would give a frame.
  bool HasBuffered() const;
  // True when no frame is buffered; a partial line is taken in, so that the
  // next read has the whole buffer.
  bool NeedsInput();
  // One read() of the descriptor, which must be readable.
  common::Status ReadOnce();
  bool at_end() const { return at_end_; }

 private:
  const int fd_;
  const std::size_t max_line_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string line_;
  bool skipping_ = false;
  bool at_end_ = false;
};

}  // namespace plugin_server
