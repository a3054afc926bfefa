// Splits a byte stream from a file descriptor into lines, with a cap on the
// length of one line so that a missing line feed cannot exhaust memory.
#pragma once

#include <cstddef>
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
  // `stop_fd`, when not -1, ends reading as soon as it becomes readable.
  LineReader(int fd, std::size_t max_line_bytes, int stop_fd = -1);

  // The next frame; an error when reading the descriptor fails.
  common::StatusOr<Frame> Next();

 private:
  // Waits for input; false when the stop descriptor fired.
  common::StatusOr<bool> WaitReadable();

  const int fd_;
  const std::size_t max_line_bytes_;
  const int stop_fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string line_;
  bool skipping_ = false;
  bool at_end_ = false;
};

}  // namespace plugin_server
