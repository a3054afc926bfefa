// Text forms of one request and one answer for the debug trace, with the
// credentials in their bodies masked.
#pragma once

#include <string>

#include "transport/http_message.h"

namespace transport {

// Request line, Host, headers and body as they go on the wire.
std::string dumpRequest(const Request& request);
// Status line, headers and body; the request's URL names the path for masking.
std::string dumpResponse(const Response& response, const std::string& request_url);

// The path part of an absolute URL ("" when there is none).
std::string UrlPath(const std::string& url);
// The host (and port) part of an absolute URL.
std::string UrlHost(const std::string& url);

}  // namespace transport
