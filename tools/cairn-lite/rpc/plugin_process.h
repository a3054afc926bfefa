// Starting the plug-in as a child process and reading its handshake.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/status.h"
#include "protocol/protocol.h"

namespace cairn_lite {

// How long a plug-in has to end once its input is closed before it is killed.
inline constexpr int kEndGraceMs = 5000;

class PluginProcess {
 public:
  // Starts `path` (never through a shell) with the magic cookie set; its
  // standard error is appended to `log_path`, or dropped when it is empty.
  // Waits up to `handshake_ms` for the handshake line.
  static common::StatusOr<std::unique_ptr<PluginProcess>> Start(const std::string& path,
                                                                const std::string& log_path,
                                                                int handshake_ms = 10000);
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  // Bytes read past the handshake line, which belong to the message stream.
  std::string TakeBufferedOutput() { return std::move(leftover_); }

  // Closes the plug-in's standard input (end of requests).
  void CloseInput();
  // Waits up to `ms` for the process to end; its wait status, once known.
  std::optional<int> WaitFor(int ms);
  // "exit status N" / "killed by signal N" / "still running".
  std::string DescribeExit(int ms = 0);
  // Closes input, waits until `grace_ms` after it was closed (an input
  // closed earlier has used up part of the grace), then kills a plug-in
  // that still runs; true when it had to be killed.
  bool Terminate(int grace_ms = kEndGraceMs);
  // Terminate, then release the output pipe (nobody may be reading it).
  void Stop(int grace_ms = kEndGraceMs);

 private:
  PluginProcess() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string leftover_;
  std::mutex mu_;
  std::optional<int> wait_status_;
  long long input_closed_ms_ = -1;  // steady clock; -1 while open
};

}  // namespace cairn_lite
