// Fixed values of the plug-in protocol (version 1), shared by the host and
// the plug-in so the two sides cannot drift apart.
#pragma once

#include <cstddef>

namespace protocol {

// Set by the host; a plug-in started without it refuses to run.
inline constexpr char kMagicCookieName[] = "CAIRN_PLUGIN_MAGIC_COOKIE";
inline constexpr char kMagicCookieValue[] = "4b1d7c2e-cairn-plugin";

// The plug-in's first line on standard output (protocol name, version and
// message format), without and with its line feed.
inline constexpr char kHandshake[] = "cairn-plugin 1 jsonrpc";
inline constexpr char kHandshakeLine[] = "cairn-plugin 1 jsonrpc\n";
// The protocol version this build speaks (docs/protocol.md); the major
// number is the handshake's.
inline constexpr char kProtocolVersion[] = "1.6";

// The largest message (without its line feed) and the deepest nesting of
// arrays and objects either side accepts.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxNestingDepth = 512;

}  // namespace protocol
