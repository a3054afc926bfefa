// The JSON-RPC message loop, apart from the process: it reads request lines
// from one descriptor and writes answer lines to another, so it can be driven
// through pipes in-process.
#pragma once

#include "common/status.h"
#include "plugin_server/dispatcher.h"
#include "plugin_server/serve_options.h"

namespace plugin_server {

class MessageLoop {
 public:
  MessageLoop(Dispatcher& dispatcher, ServeOptions options);

  // Serves until `in_fd` reaches end of input, then runs the options'
  // on_input_closed, waits for every request in flight and returns once their
  // answers are written. Fails when reading or
  // writing fails; after a write failure it stops reading, lets the running
  // requests finish and drops the queued ones. The caller must ignore SIGPIPE
  // when `out_fd` is a pipe or socket. Neither descriptor is closed.
  common::Status Run(int in_fd, int out_fd);

 private:
  Dispatcher& dispatcher_;
  const ServeOptions options_;
};

}  // namespace plugin_server
