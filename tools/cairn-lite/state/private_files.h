// Files beside the state that other users must not be able to plant or
// redirect: the lock file and the temporary files of atomic writes.
#pragma once

#include <string>

#include "common/status.h"

namespace cairn_lite {

// The directory holding `path` ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// An error when `dir` is writable by every user and not sticky: anyone
// could then rename, replace or remove the files in it.
common::Status CheckDirectoryIsNotShared(const std::string& dir);

// `path`.tmp.PID.RANDOM, with 64 random bits no other user can guess.
std::string TemporaryPath(const std::string& path);

// True when `suffix` (what follows "STATE.tmp.") is one TemporaryPath
// writes: PID.RANDOM, or PID alone as older runs wrote.
bool IsTemporarySuffix(const std::string& suffix);

}  // namespace cairn_lite
