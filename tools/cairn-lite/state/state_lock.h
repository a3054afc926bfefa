// STATE.lock: one run at a time per state file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/status.h"

namespace cairn_lite {

class StateLock {
 public:
  // Takes an advisory lock (flock) on `state_path`.lock for as long as the
  // returned object lives; the kernel drops it when the process dies, so a
  // crashed run never blocks the next one and nobody has to break a lock.
  // A lock held by a live run is an error naming its process id.
  static common::StatusOr<std::unique_ptr<StateLock>> Acquire(const std::string& state_path);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  StateLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// The live process a lock file names, and since when it holds the lock
// (the file's change time, UTC, ISO 8601). The file is only read, never
// locked, so a run taking the lock meanwhile is not disturbed.
struct LockFileHolder {
  std::string pid;
  std::string since;
};
std::optional<LockFileHolder> ReadLockHolder(const std::string& state_path);

// Removes the temporary files (`STATE.tmp.*`) that a killed run left beside
// the state file. Only the holder of the lock may call it: nobody else
// writes them.
void RemoveStaleTemporaryFiles(const std::string& state_path);

}  // namespace cairn_lite
