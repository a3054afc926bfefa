// A plug-in executable run as a child process with pipes on its standard
// streams, as the host runs it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "timed_line_reader.h"

namespace plugin_server_testing {

class PluginProcess {
 public:
  // Starts `path` with this process's environment, the magic cookie removed,
  // then set to `cookie` when given.
  static common::StatusOr<std::unique_ptr<PluginProcess>> Start(const std::string& path,
                                                                std::optional<std::string> cookie);
  ~PluginProcess();
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  bool WriteLine(std::string_view line);
  void CloseInput();
  void CloseOutput();  // as a host that has gone away
  TimedLineReader& output() { return output_; }
  TimedLineReader& errors() { return errors_; }
  // The wait status; kills the child and gives nullopt when it does not end.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  PluginProcess(pid_t pid, int in, int out, int err);

  pid_t pid_;
  int in_fd_;
  int out_fd_;
  int err_fd_;
  TimedLineReader output_;
  TimedLineReader errors_;
  bool reaped_ = false;
};

}  // namespace plugin_server_testing
