/*
 * Starts a plug-in executable with three pipes in place of its standard streams, and keeps the
 * parent's ends for writing requests and reading output and errors. The child is reaped exactly
 * once, either by a successful Wait or by the destructor, which kills it first. Closing the input
 * is the orderly way to ask it to end.
 */
#include "plugin_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "plugin_server/answer_writer.h"
#include "plugin_server/serve.h"

extern char** environ;

namespace plugin_server_testing {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

common::StatusOr<std::unique_ptr<PluginProcess>> PluginProcess::Start(
    const std::string& path, std::optional<std::string> cookie) {
  namespace ps = plugin_server;
  // The equals sign is part of the prefix, so a variable whose name merely begins with the
  // cookie's name is kept.
  const std::string prefix = std::string(ps::kMagicCookieName) + "=";
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) env_strings.emplace_back(*entry);
  }
  if (cookie) env_strings.push_back(prefix + *cookie);
  std::vector<char*> env;
  // These pointers refer to the strings in env_strings, which must not grow or change from here
  // until the spawn.
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
  // stay open. A child that inherited the write end of its own input would never see end of input.
  if (::pipe2(in, O_CLOEXEC) != 0) return common::Status::Error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) return common::Status::Error("pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) return common::Status::Error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string program = path;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns the error number itself instead of setting errno. The child's ends are
  // already closed here, so only the parent's three remain to be released.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return common::Status::Error("cannot start " + path + ": " + std::strerror(rc));
  }
  return std::unique_ptr<PluginProcess>(new PluginProcess(pid, in[1], out[0], err[0]));
}

PluginProcess::PluginProcess(pid_t pid, int in, int out, int err)
    : pid_(pid), in_fd_(in), out_fd_(out), err_fd_(err), output_(out), errors_(err) {}

PluginProcess::~PluginProcess() {
  CloseFd(in_fd_);
  // After a successful Wait the system may give the pid to another process, so it must not be
  // signalled again.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

bool PluginProcess::WriteLine(std::string_view line) {
  std::string data(line);
  data += '\n';
  return plugin_server::WriteAll(in_fd_, data).ok();
}

void PluginProcess::CloseInput() { CloseFd(in_fd_); }

void PluginProcess::CloseOutput() { CloseFd(out_fd_); }

std::optional<int> PluginProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Polls every 5 ms without blocking, so that the deadline can be kept. The raw status is
    // returned, for WIFSIGNALED and WEXITSTATUS to take apart. Once the child is reaped, another
    // call finds no child and gives nullopt.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      return status;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;  // the destructor kills
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace plugin_server_testing
