// A CurlTransport's requests run on an event loop instead of a wait of
// their own: the continuation form of CurlTransport::Do, which Do uses once
// the process loop runs.
#pragma once

#include <functional>

#include "common/status.h"
#include "transport/context.h"
#include "transport/curl_transport.h"
#include "transport/event_loop.h"
#include "transport/fiber.h"
#include "transport/http_message.h"

namespace transport {

using ResponseCallback = std::function<void(common::StatusOr<Response>)>;

// The loop's thread only. `done` runs on the loop, once: with the answer, or
// when the transfer failed, ran past the context's deadline or was
// cancelled; a cancellation ends the transfer at once. The transport must
// outlive the transfer.
void StartOnLoop(EventLoop& loop, CurlTransport& transport, Request request, Context context,
                 ResponseCallback done);

// Any thread but the loop's: StartOnLoop, and a wait for its answer.
common::StatusOr<Response> DoOnLoop(EventLoop& loop, CurlTransport& transport,
                                    const Request& request, const Context& context);

// On `fiber` (the calling one): StartOnLoop on its loop, suspended until
// the answer.
common::StatusOr<Response> DoOnFiber(Fiber& fiber, CurlTransport& transport, const Request& request,
                                     const Context& context);

}  // namespace transport
