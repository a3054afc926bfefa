// Process entry of a plug-in: checks that the host started it, performs the
// handshake and serves the host's requests on standard input and output.
#pragma once

#include <functional>
#include <memory>

#include "plugin_server/dispatcher.h"
#include "plugin_server/serve_options.h"
#include "protocol/protocol.h"

namespace plugin_server {

using protocol::kHandshakeLine;
using protocol::kMagicCookieName;
using protocol::kMagicCookieValue;
inline constexpr char kNotStartedByHostMessage[] =
    "This program is a plug-in for the Cairn host and is started by it; it is not meant to be "
    "run directly.";

// Returns the process exit status: 1 when the process was not started by the
// host (the factory is then not called) or cannot serve, 0 after end of input.
int Serve(std::function<std::unique_ptr<Dispatcher>()> make_dispatcher, ServeOptions options = {});

}  // namespace plugin_server
