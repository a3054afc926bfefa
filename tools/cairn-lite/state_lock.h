// STATE.lock: one run at a time per state file.
#pragma once

#include <memory>
#include <string>

#include "common/status.h"

namespace cairn_lite {

class StateLock {
 public:
  // Creates `state_path`.lock holding our pid; a lock whose pid is dead is
  // taken over, a live one is an error.
  static common::StatusOr<std::unique_ptr<StateLock>> Acquire(const std::string& state_path);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  explicit StateLock(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace cairn_lite
