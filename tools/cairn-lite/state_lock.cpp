/*
 * Holds a state file for one process by creating a lock file beside it that contains the process
 * id. The returned object stands for the lock, and its destructor deletes the file. If the file
 * already exists, the pid in it decides: a live process ends the attempt with an error, otherwise
 * the file is removed and creation is tried again.
 */
#include "state_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace cairn_lite {

using common::Status;

namespace {

bool ProcessIsAlive(long pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests for the process; EPERM means it exists but may not be
  // signalled, so it counts as alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long ReadPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid)) return 0;
  return pid;
}

}  // namespace

common::StatusOr<std::unique_ptr<StateLock>> StateLock::Acquire(const std::string& state_path) {
  std::string path = state_path + ".lock";
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_EXCL makes the test for the file and its creation one step, so two processes cannot both
    // succeed here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string pid = std::to_string(::getpid()) + "\n";
      ssize_t w = ::write(fd, pid.data(), pid.size());
      ::close(fd);
      if (w != static_cast<ssize_t>(pid.size())) {
        ::unlink(path.c_str());
        return Status::Error("cannot write the lock file " + path);
      }
      return std::unique_ptr<StateLock>(new StateLock(path));
    }
    if (errno != EEXIST) {
      return Status::Error("cannot create the lock file " + path + ": " + std::strerror(errno));
    }
    long holder = ReadPid(path);
    if (holder == 0) {
      // Another run may be between creating the file and writing its pid.
      ::usleep(100000);
      holder = ReadPid(path);
    }
    if (ProcessIsAlive(holder)) {
      return Status::Error("the state " + state_path + " is locked by process " +
                           std::to_string(holder) + " (lock file " + path + ")");
    }
    // A stale lock of a run that died: take it over.
    ::unlink(path.c_str());
  }
  return Status::Error("cannot take the lock file " + path);
}

StateLock::~StateLock() { ::unlink(path_.c_str()); }

}  // namespace cairn_lite
