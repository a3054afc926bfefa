// Tunables of the plug-in server; the defaults suit the real host.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "protocol/protocol.h"
#include "transport/event_loop.h"

namespace plugin_server {

struct ServeOptions {
  // Requests dispatched at once; 0 picks the hardware concurrency, at least
  // kMinThreads. A request is read only when a thread is free to serve it,
  // so beyond this the host is pushed back on through the pipe.
  std::size_t threads = 0;
  static constexpr std::size_t kMinThreads = 32;
  // A longer line is answered with an invalid-request error and skipped, so a
  // runaway host cannot make the plug-in buffer without bound.
  std::size_t max_message_bytes = protocol::kMaxMessageBytes;
  // Deeper JSON is refused before any code walks it recursively.
  std::size_t max_nesting_depth = protocol::kMaxNestingDepth;
  // Runs once the handshake is written, before the first message is read:
  // the place for set-up that the host need not wait for.
  std::function<void()> after_handshake;
  // Runs once when the loop stops reading (end of input, or a read or write
  // failure), before it waits for the requests in flight: the host has gone
  // or is stopping, so this is where that work is cancelled; each request is
  // still answered.
  std::function<void()> on_input_closed;
  // While any request is in flight, an empty line goes out this often: a
  // sign of life for a host that limits how long the plug-in may stay
  // silent, so that one long call (a page walk) is not given up on.
  std::chrono::milliseconds keep_alive_interval{std::chrono::seconds(30)};
  // Asked once before the first read: a running event loop (on a thread of
  // its own) gives the requests no thread each: input is read there and
  // each request runs on a fiber of it, up to `threads` at once. Without
  // one (or where fibers are not available) threads serve as above.
  std::function<transport::EventLoop*()> event_loop;
};

// The pool size that `threads` stands for.
std::size_t EffectiveThreadCount(const ServeOptions& options);

}  // namespace plugin_server
