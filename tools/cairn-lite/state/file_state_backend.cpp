// The local files as a StateBackend: the state file, its journal, lock and
// backup as they have always been, one set per workspace.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "state/pg_state_backend.h"
#include "state/private_files.h"
#include "state/state_backend.h"
#include "state/state_lock.h"
#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

using common::Status;

namespace {

// Directory beside the state file that holds the workspaces other than the default one, with a
// subdirectory for each.
constexpr const char* kWorkspacesDir = "cairn.state.d";

// lstat does not follow links, so a symbolic link to a directory answers false, and so does a path
// that cannot be examined.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "infra/app.json" gives "app.json"; a path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes one level only, so the parent must exist. A directory that is already there counts as
// success, while a plain file of that name is still an error.
Status MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(path))) return Status();
  return Status::Error("cannot create " + Printable(path) + ": " + std::strerror(errno));
}

// A file that is not there counts as removed, because a workspace need not have a journal or a
// backup when it is deleted.
Status RemoveIfThere(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status();
  return Status::Error("cannot remove " + Printable(path) + ": " + std::strerror(errno));
}

// The lock pointer doubles as the held flag: once Release empties it, Open, Replace and Recover
// return an error instead of touching files that another run may now hold.
class FileHeldState : public HeldState {
 public:
  FileHeldState(std::string path, std::unique_ptr<StateLock> lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  common::StatusOr<State> Open() override {
    if (!lock_) return Released();
    return OpenState(path_, lock_.get());
  }

  std::unique_ptr<StateRecorder> Recorder(State state) override {
    return std::make_unique<StateStore>(path_, std::move(state));
  }

  Status Replace(State& state) override {
    if (!lock_) return Released();
    // The prior file goes to STATE.backup first, so a mistaken edit can be
    // undone by hand; then the new state replaces the file.
    auto prior = ReadWholeFile(path_);
    if (!prior.ok()) return prior.status();
    Status st = WriteFileAtomically(path_ + ".backup", *prior);
    if (!st.ok()) return st;
    // The caller's own State is bumped too, so it agrees with the file after a successful write:
    // serial 7 becomes 8 in memory and on disk. A failed read or backup returns before this step,
    // with the serial and the state file untouched.
    state.serial += 1;
    return WriteFileAtomically(path_, state.ToJson().dump(2) + "\n");
  }

  bool Exists() const override { return !FileIsMissing(path_); }

  common::StatusOr<JournalRecovery> Recover() override {
    if (!lock_) return Released();
    return RecoverFromJournal(path_, *lock_);
  }

  // A second call does nothing, since resetting an empty pointer has no effect.
  void Release() override { lock_.reset(); }

 private:
  Status Released() const {
    return Status::Error("the lock of the state " + Printable(path_) + " was released");
  }

  std::string path_;
  std::unique_ptr<StateLock> lock_;
};

// Turns a workspace name into a path and works on the files there. The current name is read once,
// at construction, and changed by SelectWorkspace; Read, StoredDocument and Lock first confirm
// through CheckCurrent that it still exists. State changes go through the HeldState that Lock
// returns, which keeps the path it was given even if another workspace is selected later.
class FileStateBackend : public StateBackend {
 public:
  explicit FileStateBackend(BackendSettings settings) : settings_(std::move(settings)) {
    auto text = ReadWholeFile(EnvironmentPath());
    if (!text.ok()) return;
    std::string name = *text;
    // SelectWorkspace ends the name with a newline, and an editor may leave more: "staging \r\n"
    // becomes "staging". Leading spaces are kept, and the name check then rejects them.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
      name.pop_back();
    }
    // A missing, unreadable or blank file leaves the default workspace current. The name is not
    // checked here, since a constructor has no status to return; CheckCurrent does that on use.
    if (!name.empty()) current_ = name;
  }

  common::StatusOr<State> Read() const override {
    Status st = CheckCurrent();
    if (!st.ok()) return st;
    // The null lock marks this as a read by someone who does not hold the state.
    return OpenState(CurrentPath(), nullptr);
  }

  common::StatusOr<std::optional<std::string>> StoredDocument() const override {
    Status st = CheckCurrent();
    if (!st.ok()) return st;
    const std::string path = CurrentPath();
    // While a journal exists the state file alone may lack changes, so no document is returned; an
    // empty optional means this, not an error.
    if (!FileIsMissing(JournalPath(path))) return std::optional<std::string>();
    if (FileIsMissing(path)) return std::optional<std::string>(State{}.ToJson().dump(2) + "\n");
    auto text = ReadWholeFile(path);
    if (!text.ok()) return text.status();
    // Parsed only to refuse a file that is not a valid state. The text handed back is what was
    // read, not a new serialisation of it.
    auto parsed = ParseState(*text, path);
    if (!parsed.ok()) return parsed.status();
    return std::optional<std::string>(std::move(*text));
  }

  bool Exists() const override { return !FileIsMissing(CurrentPath()); }

  common::StatusOr<std::unique_ptr<HeldState>> Lock(const std::string& /*command*/) override {
    // The lock file holds its holder's pid only, as it always has.
    Status st = CheckCurrent();
    if (!st.ok()) return st;
    const std::string path = CurrentPath();
    auto lock = StateLock::Acquire(path);
    if (!lock.ok()) return lock.status();
    // Only after the lock is taken: before that, a temporary file could belong to a run that is
    // still writing.
    RemoveStaleTemporaryFiles(path);
    return std::unique_ptr<HeldState>(new FileHeldState(path, std::move(*lock)));
  }

  std::optional<LockHolder> Holder() const override {
    auto held = ReadLockHolder(CurrentPath());
    if (!held) return std::nullopt;
    // flock works within one machine only, so the holder runs on this one.
    char host[256] = {};
    // The last byte is left out of the size so that it stays zero, because gethostname need not
    // terminate a name it had to cut. On failure the host is empty.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return LockHolder{host, held->pid, "", held->since};
  }

  std::vector<OwnedFile> OwnedFiles() const override {
    const std::string path = CurrentPath();
    return {{path, "the state"},
            {JournalPath(path), "the state's journal"},
            {path + ".backup", "the state's backup"},
            {path + ".lock", "the state's lock"}};
  }

  common::StatusOr<std::vector<std::string>> Workspaces() const override {
    std::vector<std::string> out;
    const std::string dir = WorkspacesDir();
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The name check also drops "." and "..", since dots are not allowed in names. A directory
        // named like the default workspace is skipped, because that name is added below.
        if (CheckWorkspaceName(name).ok() && name != kDefaultWorkspace &&
            IsDirectory(dir + "/" + name)) {
          out.push_back(name);
        }
      }
      ::closedir(d);
    } else if (errno != ENOENT) {
      // Only a directory that exists but cannot be opened is an error; without one, the list is
      // just the default workspace.
      return Status::Error("cannot list " + Printable(dir) + ": " + std::strerror(errno));
    }
    // Sorted before the default is put in front, so it stays first whatever the others are called:
    // "beta" and "alpha" give default, alpha, beta.
    std::sort(out.begin(), out.end());
    out.insert(out.begin(), kDefaultWorkspace);
    return out;
  }

  std::string CurrentWorkspace() const override { return current_; }

  Status SelectWorkspace(const std::string& name) override {
    Status st = CheckExisting(name);
    if (!st.ok()) return st;
    st = MakeDirectory(DirectoryOf(EnvironmentPath()));
    if (!st.ok()) return st;
    // The file is written before current_ changes, so a failed write leaves this object and the
    // remembered choice as they were.
    st = WriteFileAtomically(EnvironmentPath(), name + "\n");
    if (!st.ok()) return st;
    current_ = name;
    return Status();
  }

  Status CreateWorkspace(const std::string& name) override {
    Status st = CheckWorkspaceName(name);
    if (!st.ok()) return st;
    if (name == kDefaultWorkspace || IsDirectory(WorkspaceDir(name))) {
      return Status::Error("workspace " + Quote(name) + " exists already");
    }
    st = MakeDirectory(WorkspacesDir());
    if (!st.ok()) return st;
    // A plain mkdir, not MakeDirectory: if another process made the directory since the test
    // above, this must fail and not report a workspace as newly created. No state file is written;
    // a missing one stands for the empty state.
    if (::mkdir(WorkspaceDir(name).c_str(), 0755) != 0) {
      return Status::Error("cannot create workspace " + Quote(name) + ": " + std::strerror(errno));
    }
    return Status();
  }

  Status DeleteWorkspace(const std::string& name, bool force) override {
    if (name == kDefaultWorkspace) {
      return Status::Error("the default workspace cannot be deleted");
    }
    Status st = CheckExisting(name);
    if (!st.ok()) return st;
    // Deleting it would leave the environment file naming a workspace that is gone, and
    // CheckCurrent would then refuse the next command.
    if (name == current_) {
      return Status::Error("workspace " + Quote(name) +
                           " is the current one; select another before deleting it");
    }
    const std::string path = PathOf(name);
    // Locked before the resources are counted, so that no other run holding this lock can add one
    // between the count and the removal.
    auto lock = StateLock::Acquire(path);
    if (!lock.ok()) return lock.status();
    RemoveStaleTemporaryFiles(path);
    auto state = OpenState(path, lock->get());
    if (!state.ok()) return state.status();
    if (!force && !state->resources.empty()) {
      return Status::Error("the state of workspace " + Quote(name) + " holds " +
                           std::to_string(state->resources.size()) +
                           (state->resources.size() == 1 ? " resource" : " resources") +
                           "; pass --force to delete it anyway (the objects stay in the tenant)");
    }
    for (const std::string& file :
         {path, JournalPath(path), path + ".backup", JournalPath(path) + ".damaged"}) {
      st = RemoveIfThere(file);
      if (!st.ok()) return st;
    }
    // The lock's file lies in this same directory, and rmdir removes only an empty one, so the
    // lock is let go first.
    lock->reset();
    if (::rmdir(WorkspaceDir(name).c_str()) != 0) {
      return Status::Error("cannot remove " + Printable(WorkspaceDir(name)) + ": " +
                           std::strerror(errno));
    }
    return Status();
  }

 private:
  std::string EnvironmentPath() const {
    return DirectoryOf(settings_.config_path) + "/.cairn/environment";
  }
  std::string WorkspacesDir() const {
    return DirectoryOf(settings_.state_path) + "/" + kWorkspacesDir;
  }
  std::string WorkspaceDir(const std::string& name) const { return WorkspacesDir() + "/" + name; }
  // The default workspace uses the state file itself. With the state at "infra/app.json",
  // workspace "staging" maps to "infra/cairn.state.d/staging/app.json": the same file name, one
  // directory per workspace.
  std::string PathOf(const std::string& name) const {
    if (name == kDefaultWorkspace) return settings_.state_path;
    return WorkspaceDir(name) + "/" + BaseName(settings_.state_path);
  }
  std::string CurrentPath() const { return PathOf(current_); }

  // The default workspace exists by definition, with or without a state file. The name is checked
  // before it becomes part of a path.
  Status CheckExisting(const std::string& name) const {
    if (name == kDefaultWorkspace) return Status();
    Status st = CheckWorkspaceName(name);
    if (!st.ok()) return st;
    if (IsDirectory(WorkspaceDir(name))) return Status();
    // Listed only to suggest a similar name; if the listing fails, the message just goes without
    // the suggestion.
    auto names = Workspaces();
    return Status::Error("no workspace " + Quote(name) +
                         (names.ok() ? DidYouMean(name, *names) : std::string()));
  }

  // The workspace remembered as current may have gone since.
  Status CheckCurrent() const {
    Status st = CheckExisting(current_);
    if (st.ok()) return st;
    return Status::Error(st.message() + " (the current workspace, as " +
                         Printable(EnvironmentPath()) + " remembers it)");
  }

  BackendSettings settings_;
  std::string current_ = kDefaultWorkspace;
};

}  // namespace

// Both backends apply this rule. Without '/' or '.', a name stays a single directory directly
// below the workspaces directory and cannot climb out of it.
Status CheckWorkspaceName(const std::string& name) {
  const bool fits =
      !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        // Spelled out as ASCII ranges so that the answer does not depend on the locale, as isalnum
        // would.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
      });
  if (fits) return Status();
  return Status::Error("workspace name " + Quote(name) +
                           ": use letters, digits, '-' and '_' only, at most 64 of them",
                       common::ErrorKind::kInvalidArgument);
}

std::unique_ptr<StateBackend> NewFileStateBackend(const BackendSettings& settings) {
  return std::make_unique<FileStateBackend>(settings);
}

// Chooses the backend from the "cairn" block: no "backend", or an empty object there, means the
// local files; an object with the single key "pg" means the database; anything else is an invalid
// argument.
common::StatusOr<std::unique_ptr<StateBackend>> OpenStateBackend(const BackendSettings& settings,
                                                                 const Json& cairn_block) {
  if (!cairn_block.is_object() || !cairn_block.contains("backend")) {
    // Anything else wrong with the block is the configuration's check to report.
    return NewFileStateBackend(settings);
  }
  const Json& backend = cairn_block["backend"];
  if (backend.is_object() && backend.empty()) return NewFileStateBackend(settings);
  // A backend that is not an object is shown as its JSON text. The replace handler matters here,
  // since dump would otherwise throw on invalid UTF-8.
  const std::string named = backend.is_object()
                                ? backend.begin().key()
                                : backend.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (backend.is_object() && backend.size() == 1 && named == "pg") {
    return NewPgStateBackend(settings, backend["pg"]);
  }
  return Status::Error("cairn.backend names the backend " + Quote(named) +
                           ", which this cairn-lite does not have; the stores are \"pg\" "
                           "(PostgreSQL) and the local files (the --state file), used when no "
                           "backend is named",
                       common::ErrorKind::kInvalidArgument);
}

// Reads the configuration only far enough to find the "cairn" block. A file that is missing,
// unreadable, not JSON or without that block selects the local files.
common::StatusOr<std::unique_ptr<StateBackend>> OpenStateBackend(const BackendSettings& settings) {
  if (FileIsMissing(settings.config_path)) return NewFileStateBackend(settings);
  auto text = ReadWholeFile(settings.config_path);
  if (!text.ok()) return NewFileStateBackend(settings);
  auto parsed = ParseJsonText(*text, settings.config_path);
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("cairn")) {
    return NewFileStateBackend(settings);
  }
  return OpenStateBackend(settings, (*parsed)["cairn"]);
}

}  // namespace cairn_lite
