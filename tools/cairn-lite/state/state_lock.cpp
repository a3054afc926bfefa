#include "state/state_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "state/private_files.h"

namespace cairn_lite {

using common::Status;

namespace {

// The pid the holder wrote, or "" while it has not written it yet.
std::string ReadHolder(int fd) {
  char buf[32];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  std::string text(buf, static_cast<size_t>(n));
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(0, end);
}

// A pid that names a live process; a file left by an earlier holder may
// name one that has ended.
bool IsAlive(const std::string& pid) {
  if (pid.empty() || pid.size() > 9) return false;
  return ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno == EPERM;
}

bool SameFile(int fd, const std::string& path) {
  struct stat by_fd {
  }, by_path{};
  if (::fstat(fd, &by_fd) != 0 || ::lstat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

common::StatusOr<std::unique_ptr<StateLock>> StateLock::Acquire(const std::string& state_path) {
  const std::string path = state_path + ".lock";
  Status shared = CheckDirectoryIsNotShared(DirectoryOf(path));
  if (!shared.ok()) return shared;
  const std::string pid = std::to_string(::getpid()) + "\n";
  const auto fail = [&](int fd, const std::string& what) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return Status::Error(what + " " + path + ": " + std::strerror(err));
  };
  // The holder unlinks the file as it leaves, and a file nobody holds is
  // removed; each of those sends the others round again.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // A lock file gets its name only once it holds its holder's pid and is
    // locked, so whoever finds it locked reads the pid of its holder.
    const std::string candidate = TemporaryPath(state_path);
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(-1, "cannot create a lock file beside");
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::unlink(candidate.c_str());
      return fail(fd, "cannot write the lock file");
    }
    const int linked = ::link(candidate.c_str(), path.c_str());
    const int link_error = errno;
    ::unlink(candidate.c_str());
    if (linked == 0 && SameFile(fd, path))
      return std::unique_ptr<StateLock>(new StateLock(path, fd));
    ::close(fd);
    // The holder's cleaning of temporary files may take a candidate away.
    if (linked == 0 || link_error == ENOENT) continue;
    if (link_error != EEXIST) {
      errno = link_error;
      return fail(-1, "cannot take the lock file");
    }
    // Someone's file is there: held by a live run, or left by one that ended.
    int held = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0 && errno == ENOENT) continue;
    if (held < 0 && errno == ELOOP) {
      return Status::Error("the lock file " + path +
                           " is a symbolic link; remove it if no run is under way (it is never "
                           "followed)");
    }
    if (held < 0) return fail(-1, "cannot open the lock file");
    struct stat st {};
    if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(held);
      return Status::Error("the lock file " + path + " is not a regular file");
    }
    if (::flock(held, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: remove it, unless it has been replaced meanwhile.
      if (SameFile(held, path)) ::unlink(path.c_str());
      ::close(held);
      continue;
    }
    if (errno != EWOULDBLOCK) return fail(held, "cannot lock");
    const std::string holder = ReadHolder(held);
    const bool current = SameFile(held, path);
    ::close(held);
    if (!current) continue;
    return Status::Error("the state " + state_path + " is locked by process " +
                         (IsAlive(holder) ? holder : "(unknown)") + " (lock file " + path + ")");
  }
  return Status::Error("cannot take the lock file " + path + ": it keeps being replaced");
}

StateLock::~StateLock() {
  // Unlinked while still held, so no one can lock this file and believe it
  // is the current one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::optional<LockFileHolder> ReadLockHolder(const std::string& state_path) {
  const std::string path = state_path + ".lock";
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::string pid = ReadHolder(fd);
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!stated || !IsAlive(pid)) return std::nullopt;
  std::tm tm{};
  ::gmtime_r(&st.st_ctime, &tm);
  char since[32];
  std::strftime(since, sizeof since, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return LockFileHolder{pid, since};
}

void RemoveStaleTemporaryFiles(const std::string& state_path) {
  const std::string dir = DirectoryOf(state_path);
  auto slash = state_path.rfind('/');
  std::string prefix =
      (slash == std::string::npos ? state_path : state_path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!IsTemporarySuffix(name.substr(prefix.size()))) continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(full.c_str());
  }
  ::closedir(d);
}

}  // namespace cairn_lite
