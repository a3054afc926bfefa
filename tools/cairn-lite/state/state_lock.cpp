#include "state/state_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

bool SameFile(int fd, const std::string& path) {
  struct stat by_fd {
  }, by_path{};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

common::StatusOr<std::unique_ptr<StateLock>> StateLock::Acquire(const std::string& state_path) {
  const std::string path = state_path + ".lock";
  // The holder unlinks the file as it leaves; a run that locked the old,
  // unlinked file must start again on the new one.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      return Status::Error("cannot open the lock file " + path + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      if (err != EWOULDBLOCK) {
        ::close(fd);
        return Status::Error("cannot lock " + path + ": " + std::strerror(err));
      }
      // The holder writes its pid right after locking; give it a moment.
      std::string holder = ReadHolder(fd);
      for (int i = 0; holder.empty() && i < 20; ++i) {
        ::usleep(10000);
        holder = ReadHolder(fd);
      }
      ::close(fd);
      return Status::Error("the state " + state_path + " is locked by process " +
                           (holder.empty() ? "(unknown)" : holder) + " (lock file " + path + ")");
    }
    if (!SameFile(fd, path)) {
      ::close(fd);
      continue;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      int err = errno;
      ::close(fd);
      return Status::Error("cannot write the lock file " + path + ": " + std::strerror(err));
    }
    return std::unique_ptr<StateLock>(new StateLock(path, fd));
  }
  return Status::Error("cannot take the lock file " + path + ": it keeps being replaced");
}

StateLock::~StateLock() {
  // Unlinked while still held, so no one can lock this file and believe it
  // is the current one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

void RemoveStaleTemporaryFiles(const std::string& state_path) {
  auto slash = state_path.rfind('/');
  std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : state_path.substr(0, slash));
  std::string prefix =
      (slash == std::string::npos ? state_path : state_path.substr(slash + 1)) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool digits = true;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') digits = false;
    }
    if (!digits) continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(full.c_str());
  }
  ::closedir(d);
}

}  // namespace cairn_lite
