#include "plugin_server/serve.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "plugin_server/answer_writer.h"
#include "plugin_server/message_loop.h"

namespace plugin_server {
namespace {

bool StartedByHost() {
  const char* cookie = std::getenv(kMagicCookieName);
  return cookie != nullptr && std::strcmp(cookie, kMagicCookieValue) == 0;
}

void Complain(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// Keeps the protocol stream to ourselves: fd 1 is pointed at standard error,
// so anything else in the process that prints to standard output lands in the
// host's log instead of corrupting the message stream. Returns the private
// descriptor of the real standard output.
int TakeStandardOutput() {
  std::fflush(stdout);
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0) return STDOUT_FILENO;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(protocol_fd);
    return STDOUT_FILENO;
  }
  return protocol_fd;
}

}  // namespace

int Serve(std::function<std::unique_ptr<Dispatcher>()> make_dispatcher, ServeOptions options) {
  if (!StartedByHost()) {
    Complain(kNotStartedByHostMessage);
    return 1;
  }
  // A host that has gone must show up as a failed write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  const int out_fd = TakeStandardOutput();
  auto release_output = [&] {
    if (out_fd != STDOUT_FILENO) ::close(out_fd);
  };

  std::unique_ptr<Dispatcher> dispatcher;
  try {
    dispatcher = make_dispatcher();
  } catch (const std::exception& e) {
    Complain(std::string("cannot start the plug-in: ") + e.what());
    release_output();
    return 1;
  } catch (...) {
    Complain("cannot start the plug-in");
    release_output();
    return 1;
  }
  if (!dispatcher) {
    Complain("cannot start the plug-in: no dispatcher");
    release_output();
    return 1;
  }

  common::Status status = WriteAll(out_fd, kHandshakeLine);
  if (status.ok()) {
    if (options.after_handshake) options.after_handshake();
    MessageLoop loop(*dispatcher, options);
    status = loop.Run(STDIN_FILENO, out_fd);
  }
  release_output();
  if (!status.ok()) {
    Complain(status.message());
    return 1;
  }
  return 0;
}

}  // namespace plugin_server
