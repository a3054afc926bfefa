// ossel-emulator: the local tenant, served over HTTPS until SIGINT or SIGTERM.
#include <signal.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "emulator.h"
#include "random_text.h"
#include "tls_material.h"

namespace {

// An unset variable and an empty one both come back as an empty string, since building a
// std::string from a null pointer is not allowed.
std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Splits at the last colon, so an IPv6 host keeps its own: "[::1]:8443" gives host "::1" and port
// 8443. An empty host, as in ":8443", is refused. The outputs may already be changed when it
// returns false.
bool SplitListen(const std::string& listen, std::string* host, int* port) {
  std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *host = listen.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  // stoi throws when the text does not start with a number or the number does not fit an int.
  try {
    std::size_t used = 0;
    *port = std::stoi(listen.substr(colon + 1), &used);
    // stoi stops at the first character it cannot use, so the count must match the whole port
    // text: "8443x" uses 4 of 5 characters and is refused. Port 0 is allowed and means a free
    // port.
    return used == listen.size() - colon - 1 && *port >= 0 && *port <= 65535;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Local HTTPS stand-in for an Ossel tenant"};
  std::string listen = "127.0.0.1:8443";
  std::string tls_dir;
  std::string client_id;
  std::string client_secret;
  app.add_option("--listen", listen, "HOST:PORT to listen on (port 0 picks a free one)");
  app.add_option("--tls-dir", tls_dir, "directory for the generated CA and server certificate");
  app.add_option("--client-id", client_id, "client id accepted by the token endpoint");
  app.add_option("--client-secret", client_secret, "client secret accepted by the token endpoint");
  bool version = false;
  app.add_flag("--version", version, "print the version");
  // CLI11 also reports --help by throwing; exit prints what is due and returns the matching exit
  // code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (version) {
    std::cout << "ossel-emulator " << OSSEL_EMULATOR_VERSION << "\n";
    return 0;
  }

  ossel_emulator::Options options;
  if (!SplitListen(listen, &options.host, &options.port)) {
    std::cerr << "ossel-emulator: --listen wants HOST:PORT, got " << listen << "\n";
    return 2;
  }
  // The command line comes first, then the environment; if both are empty, the client id already
  // in Options stays.
  if (client_id.empty()) client_id = FromEnvironment("OSSEL_EMULATOR_CLIENT_ID");
  if (!client_id.empty()) options.client_id = client_id;
  if (client_secret.empty()) client_secret = FromEnvironment("OSSEL_EMULATOR_CLIENT_SECRET");
  // Recorded now because options.client_secret is filled either way, and the code after the start
  // must know whether to write the secret out.
  const bool generated_secret = client_secret.empty();
  options.client_secret = generated_secret ? ossel_emulator::RandomAlphanumeric(32) : client_secret;
  options.tls_dir = tls_dir;

  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Threads inherit the signal mask of their creator, so the start has to come after the blocking
  // above.
  auto started = ossel_emulator::Emulator::Start(options);
  if (!started.ok()) {
    std::cerr << started.status().message() << "\n";
    return 1;
  }
  std::unique_ptr<ossel_emulator::Emulator> emulator = std::move(*started);

  if (generated_secret) {
    // The file goes beside the CA certificate, whose path is known only from the started emulator.
    // Mode 0600 limits it to its owner, and the message below names the path, not the secret.
    std::string secret_path =
        std::filesystem::path(emulator->ca_path()).parent_path() / "client_secret";
    common::Status written =
        ossel_emulator::WriteFileWithMode(secret_path, emulator->client_secret() + "\n", 0600);
    if (!written.ok()) {
      std::cerr << written.message() << "\n";
      return 1;
    }
    std::cerr << "ossel-emulator: generated a client secret for client id \""
              << emulator->client_id() << "\"; it is in " << secret_path << "\n";
  }

  // The port is asked from the emulator because with --listen port 0 the option does not hold the
  // real one. std::endl flushes, so a process reading the pipe gets the line at once.
  std::cout << "listening https://" << options.host << ":" << emulator->port()
            << " ca=" << emulator->ca_path() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  emulator->Stop();
  return 0;
}
