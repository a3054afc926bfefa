/*
 * Spawns a plug-in with pipes on its standard input and output, and owns its pid and the host's
 * pipe ends until it is gone. Start returns an object only once the exact handshake line has
 * arrived; bytes read beyond it are kept for the message stream. Ending runs from CloseInput
 * through WaitFor to SIGKILL in Terminate, and Stop then closes the output pipe. One mutex covers
 * the wait status and the closing of descriptors, and it is not held while WaitFor sleeps, so
 * another thread can close the input during a wait.
 */
#include "rpc/plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "text/display_text.h"

extern char** environ;

namespace cairn_lite {

namespace {

using common::Status;

long long NowMs() {
  // Steady time, so setting the system clock neither stretches nor cuts short a wait.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The host's environment with the handshake's cookie set.
std::vector<std::string> PluginEnvironment() {
  std::vector<std::string> env_strings;
  std::string cookie_prefix = std::string(protocol::kMagicCookieName) + "=";
  for (char** e = environ; e && *e; ++e) {
    // An inherited cookie is dropped, so the child sees a single entry with the right value. The
    // prefix ends in "=", which keeps variables whose names merely begin the same way.
    if (std::strncmp(*e, cookie_prefix.c_str(), cookie_prefix.size()) != 0)
      env_strings.push_back(*e);
  }
  env_strings.push_back(cookie_prefix + protocol::kMagicCookieValue);
  return env_strings;
}

// Reads from `fd` into `got` until a line ends, the time is up or the
// plug-in closes its output; true for the last.
bool ReadHandshake(int fd, int handshake_ms, std::string& got) {
  // One deadline for all rounds: a plug-in that trickles bytes, or a signal that interrupts poll,
  // gains no extra time.
  long long deadline = NowMs() + handshake_ms;
  while (got.find('\n') == std::string::npos) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int n = ::poll(&pfd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[4096];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return true;
    got.append(buf, static_cast<size_t>(r));
    // Bounds the memory taken by output that never ends its line.
    if (got.size() > 65536) break;
  }
  return false;
}

}  // namespace

common::StatusOr<std::unique_ptr<PluginProcess>> PluginProcess::Start(const std::string& path,
                                                                      const std::string& log_path,
                                                                      int handshake_ms) {
  // A plug-in that dies must fail our writes, not kill the host.
  ::signal(SIGPIPE, SIG_IGN);
  if (::access(path.c_str(), X_OK) != 0) {
    return Status::Error("cannot start the plug-in " + path + ": " + std::strerror(errno));
  }
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the host's ends out of the child, which would otherwise hold its own input
  // open and never see it end. The copies dup2 makes at 0 and 1 do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0)
    return Status::Error("pipe: " + std::string(std::strerror(errno)));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return Status::Error("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (log_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT,
                                     0600);
  }

  std::vector<std::string> env_strings = PluginEnvironment();
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must stay unchanged until the spawn returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  // A process group of its own: Ctrl-C at the terminal reaches only the
  // host, which lets the plug-in finish what is in flight.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::unique_ptr<PluginProcess> p(new PluginProcess());
  int rc = ::posix_spawn(&p->pid_, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    // With no child, the destructor's Stop must find no pid to wait for or kill.
    p->pid_ = -1;
    return Status::Error("cannot start the plug-in " + path + ": " + std::strerror(rc));
  }
  p->stdin_fd_ = in_pipe[1];
  p->stdout_fd_ = out_pipe[0];

  // The handshake line, within the time limit.
  std::string got;
  const bool eof = ReadHandshake(p->stdout_fd_, handshake_ms, got);
  auto newline = got.find('\n');
  std::string line = got.substr(0, newline);
  if (newline != std::string::npos && line == protocol::kHandshake) {
    p->leftover_ = got.substr(newline + 1);
    return p;
  }
  std::string what = got.empty() ? "nothing" : Quote(line);
  std::string why;
  if (eof || newline == std::string::npos) {
    // Output can close shortly before the process can be reaped, so that case waits up to a
    // second; after a timeout one look is enough.
    std::string exit = p->DescribeExit(eof ? 1000 : 0);
    why = exit == "still running" ? " (no handshake within " + std::to_string(handshake_ms) + " ms)"
                                  : " (plug-in ended: " + exit + ")";
  }
  p->Stop(0);
  return Status::Error("plug-in handshake failed: expected \"" + std::string(protocol::kHandshake) +
                       "\", got " + what + why);
}

PluginProcess::~PluginProcess() { Stop(); }

void PluginProcess::CloseInput() {
  std::lock_guard<std::mutex> lock(mu_);
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
    // Set only by the call that really closes the input, so later calls do not restart the grace.
    input_closed_ms_ = NowMs();
  }
}

std::optional<int> PluginProcess::WaitFor(int ms) {
  long long deadline = NowMs() + ms;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A child can be reaped only once, so its status is kept for every later caller.
      if (wait_status_) return wait_status_;
      if (pid_ < 0) return std::nullopt;
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        wait_status_ = status;
        return wait_status_;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
    }
    if (NowMs() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string PluginProcess::DescribeExit(int ms) {
  auto status = WaitFor(ms);
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "ended";
}

bool PluginProcess::Terminate(int grace_ms) {
  CloseInput();
  long long left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With a grace of 5000 ms and input closed 2000 ms ago, 3000 ms remain; after 6000 ms the
    // result is 0, and WaitFor still checks once.
    left = std::max(0LL, input_closed_ms_ + grace_ms - NowMs());
  }
  // The pid test also guards the kill: kill with -1 would signal every process the host may
  // signal.
  if (pid_ >= 0 && !WaitFor(static_cast<int>(left))) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so that no zombie stays and DescribeExit can name the signal.
    WaitFor(5000);
    return true;
  }
  return false;
}

void PluginProcess::Stop(int grace_ms) {
  Terminate(grace_ms);
  std::lock_guard<std::mutex> lock(mu_);
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    // The destructor calls Stop again after an explicit one; -1 prevents a second close of a
    // number that may by then belong to another file.
    stdout_fd_ = -1;
  }
}

}  // namespace cairn_lite
