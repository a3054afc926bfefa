// PostgreSQL as a StateBackend: one row of SCHEMA.states per workspace, the
// changes of a run as rows of SCHEMA.state_changes (folded into the row at
// the end, or by the next holder of the lock after a kill), a session
// advisory lock per workspace, and its holder's details in SCHEMA.locks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "state/pg_state_backend.h"
#include "state/pq_library.h"
#include "state/private_files.h"
#include "state/state_journal.h"
#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

using common::Status;
template <typename T>
using StatusOr = common::StatusOr<T>;

namespace {

// The time in UTC, to the second, in a fixed-width form whose text order is also its time order.
std::string NowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// An empty string means the name could not be read. The last byte of the buffer stays zero, so a
// cut name is still terminated.
std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return host;
}

// Where a connection string points, and the one text that must never be shown.
struct Target {
  std::string where;  // "HOST:PORT"
  std::string password;
};

// Lets libpq parse the string, so the URI and the key=value forms both work. A string it cannot
// parse gives null options, and the target then comes from the environment or the defaults below.
Target TargetOf(const std::string& conn_str) {
  Target t;
  std::string host, port;
  char* error = nullptr;
  if (PQconninfoOption* options = Pq().conninfo_parse(conn_str.c_str(), &error)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      const std::string key = o->keyword;
      // "host" wins over "hostaddr" in whichever order they come: hostaddr is taken only while no
      // host is known, and a later host overwrites it.
      if (key == "host" || (key == "hostaddr" && host.empty())) host = o->val;
      if (key == "port") port = o->val;
      if (key == "password") t.password = o->val;
    }
    Pq().conninfo_free(options);
  }
  // libpq allocated this text, so libpq must free it.
  if (error != nullptr) Pq().freemem(error);
  // libpq's own defaults, so the message names where it really tried.
  if (host.empty()) host = std::getenv("PGHOST") ? std::getenv("PGHOST") : "localhost";
  if (port.empty()) port = std::getenv("PGPORT") ? std::getenv("PGPORT") : "5432";
  if (t.password.empty() && std::getenv("PGPASSWORD")) t.password = std::getenv("PGPASSWORD");
  t.where = host + ":" + port;
  return t;
}

// `text` with the password, and anything that looks like a connection
// string's password, taken out.
std::string Scrubbed(std::string text, const std::string& password) {
  if (!password.empty()) {
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
      text.replace(at, password.size(), "***");
      // Steps past the "***" just written. Without this, a password of "*" would match its own
      // mask again and the loop would not end.
      at += 3;
    }
  }
  // A second pass, by key name, catches a password that differs from the parsed one, for example
  // in its URI encoding: "password=a%20b&x=1" becomes "password=***&x=1".
  for (size_t at = text.find("password="); at != std::string::npos;
       at = text.find("password=", at + 1)) {
    size_t end = text.find_first_of(" &'\"", at + 9);
    text.replace(at + 9, (end == std::string::npos ? text.size() : end) - at - 9, "***");
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libpq messages may span lines; the remaining breaks become spaces so that the text fits into a
  // one-line error.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// Lets unique_ptr free results through the loaded library; Exec's early returns then need no
// cleanup of their own.
struct ClearResult {
  void operator()(PGresult* r) const { Pq().clear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// One session with the database; calls from several threads take turns.
class Connection {
 public:
  // Loads libpq first, because TargetOf and the calls below go through the function table that
  // Pq() returns.
  static StatusOr<std::unique_ptr<Connection>> Open(const std::string& conn_str) {
    if (auto loaded = LoadPq(); !loaded.ok()) return loaded.status();
    Target target = TargetOf(conn_str);
    // With the last argument of connectdb_params set to 1, libpq expands a connection string given
    // as "dbname". The application name comes after it, so it overrides one inside the string.
    const char* keys[] = {"dbname", "application_name", nullptr};
    const char* values[] = {conn_str.c_str(), "cairn-lite", nullptr};
    PGconn* conn = Pq().connectdb_params(keys, values, 1);
    // Null means that libpq had no memory for the object. A failed connection is still an object,
    // which holds the error text and must be finished, so the text is copied before finish.
    if (conn == nullptr || Pq().status(conn) != CONNECTION_OK) {
      const std::string why = conn ? Pq().error_message(conn) : "out of memory";
      if (conn) Pq().finish(conn);
      return Status::Error("cannot reach the state database at " + target.where + ": " +
                           Scrubbed(why, target.password));
    }
    // Notices (schema already there, ...) are not the user's business.
    Pq().set_notice_processor(
        conn, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<Connection>(new Connection(conn, std::move(target)));
  }
  // Ending the session also makes the server drop the advisory locks it holds, which is what frees
  // a workspace when a run is killed.
  ~Connection() { Pq().finish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `sql` with text parameters (a null pointer is SQL NULL).
  StatusOr<Result> Exec(const std::string& sql, const std::vector<const char*>& params = {}) {
    // libpq allows one thread at a time on a connection. The lock also covers the error text read
    // below, which the next call on the connection would replace.
    std::lock_guard<std::mutex> lock(mu_);
    Result r(Pq().exec_params(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                              params.data(), nullptr, nullptr, 0));
    const ExecStatusType status = r ? Pq().result_status(r.get()) : PGRES_FATAL_ERROR;
    // COMMAND_OK is the answer to a statement without rows, TUPLES_OK to one that returns rows,
    // even none.
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    const std::string why = Scrubbed(Pq().error_message(conn_), target_.password);
    // Tells a lost session from a refused statement: after the first, further calls on this
    // connection fail too.
    if (Pq().status(conn_) != CONNECTION_OK) {
      return Status::Error("the state database at " + target_.where + " stopped answering: " + why);
    }
    return Status::Error("the state database at " + target_.where + ": " + why);
  }

  // Runs `steps` between BEGIN and COMMIT; any failure rolls back.
  Status Transaction(const std::vector<std::pair<std::string, std::vector<const char*>>>& steps) {
    // Exec locks for one statement, not for the whole transaction, so another thread's statement
    // on the same session would land inside it. PgRecorder prevents that by letting one thread
    // write at a time.
    auto begun = Exec("BEGIN");
    if (!begun.ok()) return begun.status();
    for (const auto& [sql, params] : steps) {
      // The parameters are bare pointers, so the strings behind them must outlive this call.
      auto r = Exec(sql, params);
      if (!r.ok()) {
        (void)Exec("ROLLBACK");
        return r.status();
      }
    }
    auto done = Exec("COMMIT");
    return done.ok() ? Status() : done.status();
  }

  const std::string& where() const { return target_.where; }

  // `name` quoted as an identifier, for the statements' table names.
  StatusOr<std::string> Identifier(const std::string& name) {
    // The connection is needed because quoting depends on its encoding. The result includes the
    // double quotes, with any inside the name doubled: a"b becomes "a""b".
    std::lock_guard<std::mutex> lock(mu_);
    char* q = Pq().escape_identifier(conn_, name.c_str(), name.size());
    if (q == nullptr) {
      return Status::Error("cannot quote " + Quote(name) + ": " +
                           Scrubbed(Pq().error_message(conn_), target_.password));
    }
    // Copied before the free, since the buffer belongs to libpq.
    std::string out = q;
    Pq().freemem(q);
    return out;
  }

 private:
  Connection(PGconn* conn, Target target) : conn_(conn), target_(std::move(target)) {}
  std::mutex mu_;
  PGconn* conn_;
  Target target_;
};

// NULL and an empty text look the same here; a caller that must tell them apart asks getisnull
// first.
std::string Value(const Result& r, int row, int col) {
  return Pq().getisnull(r.get(), row, col) ? std::string() : Pq().getvalue(r.get(), row, col);
}

// The names every statement uses, quoted once.
struct Tables {
  std::string schema;   // as written, for lock keys
  std::string states;   // "schema"."states"
  std::string changes;  // "schema"."state_changes"
  std::string locks;    // "schema"."locks"
  std::string schema_q;
};

// The stored form, used for saving and for the empty state alike, so that equal states give equal
// text.
std::string DocumentOf(const State& state) { return state.ToJson().dump(2) + "\n"; }

// The stored document of `name` with its pending changes applied, and
// whether any were. A missing or empty row is the empty state.
struct Loaded {
  // The document's state with the pending changes already applied.
  State state;
  bool stored = false;  // the row holds a document
  // Rows exist in state_changes, even if only a header; the document alone is then not the full
  // state.
  bool pending = false;
  // The row's text as stored, without the pending changes.
  std::string document;
};

// Takes no lock itself. Callers that go on to write hold the workspace's advisory lock; Read and
// StoredDocument call it without one.
StatusOr<Loaded> LoadWorkspace(Connection& conn, const Tables& t, const std::string& name) {
  Loaded out;
  auto doc = conn.Exec("SELECT data FROM " + t.states + " WHERE name = $1", {name.c_str()});
  if (!doc.ok()) return doc.status();
  const std::string label = "the state of workspace " + Quote(name) + " in " + conn.where();
  // A row with NULL data is a workspace that was created but not yet saved. It leaves the state
  // empty and `stored` false, like a missing row.
  if (Pq().ntuples(doc->get()) == 1 && !Pq().getisnull(doc->get(), 0, 0)) {
    out.stored = true;
    out.document = Value(*doc, 0, 0);
    auto parsed = ParseState(out.document, label);
    if (!parsed.ok()) return parsed.status();
    out.state = std::move(*parsed);
  }
  // seq order is the order of the calls. It matters: a put followed by a remove of one address
  // must not be applied the other way round.
  auto changes = conn.Exec("SELECT record FROM " + t.changes + " WHERE name = $1 ORDER BY seq",
                           {name.c_str()});
  if (!changes.ok()) return changes.status();
  const int n = Pq().ntuples(changes->get());
  for (int i = 0; i < n; ++i) {
    out.pending = true;
    auto record = ParseJsonText(Value(*changes, i, 0), label + ", a pending change");
    if (!record.ok()) return record.status();
    // A header carries no change, so it is not applied. Its lineage counts only when the document
    // has none; otherwise the document's own stands.
    if (record->contains("journal")) {
      // The header a run writes first: the lineage of a state never saved.
      if (out.state.lineage.empty() && (*record)["lineage"].is_string()) {
        out.state.lineage = (*record)["lineage"].get<std::string>();
      }
      continue;
    }
    Status st = ApplyJournalRecord(*record, out.state);
    if (!st.ok()) return Status::Error(label + ": " + st.message());
  }
  return out;
}

// Writes `document` as the workspace's state and drops its pending changes,
// in one transaction.
Status StoreDocument(Connection& conn, const Tables& t, const std::string& name,
                     const std::string& document) {
  // The upsert covers a missing row and one with NULL data. Both steps must commit together: a
  // document without the delete would have its changes applied again on the next load, and a
  // delete without the document would lose them.
  return conn.Transaction({{"INSERT INTO " + t.states + " (name, data) VALUES ($1, $2) " +
                                "ON CONFLICT (name) DO UPDATE SET data = EXCLUDED.data",
                            {name.c_str(), document.c_str()}},
                           {"DELETE FROM " + t.changes + " WHERE name = $1", {name.c_str()}}});
}

// The advisory lock's key for a workspace, the same in every session.
std::string LockKeyText(const Tables& t, const std::string& name) {
  // Uses the schema as written, not quoted. Changing this text would let an older and a newer
  // program hold the same workspace at once, since each would lock a different key.
  return "cairn-lite state " + t.schema + "/" + name;
}

// A run's changes: each appended as a row of state_changes and committed
// before its call returns; changes that arrive while an insert is under way
// share the next one.
class PgRecorder : public StateRecorder {
 public:
  // Writes nothing yet: the header waits in pending_ and goes out with the first change, so a run
  // that records nothing adds no rows.
  PgRecorder(std::shared_ptr<Connection> conn, Tables tables, std::string name, State state)
      : conn_(std::move(conn)),
        t_(std::move(tables)),
        name_(std::move(name)),
        state_(std::move(state)) {
    // A state never saved has no lineage. It is chosen before the header is built, so the rows and
    // a later document carry the same one.
    if (state_.lineage.empty()) state_.lineage = NewLineage();
    pending_.push_back(JournalHeader(state_.serial, state_.lineage).dump());
  }

  // Returns a copy, as the map may change once the mutex is free. It shows changes as soon as they
  // are made in memory, even while their insert is under way.
  std::optional<StateResource> Find(const std::string& address) const override {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = state_.resources.find(address);
    if (it == state_.resources.end()) return std::nullopt;
    return it->second;
  }
  State Snapshot() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
  }

  Status Record(const std::string& address, const std::string& type, const std::string& name,
                const Json& protocol_state, const std::vector<std::string>& depends_on) override {
    std::optional<StateResource> r;
    std::string record;
    // An object means the resource exists with this state; any other JSON value, such as null,
    // means it is gone.
    if (protocol_state.is_object()) {
      r = RecordedResource(address, type, name, protocol_state, depends_on);
      // Serialised before the mutex is taken, which keeps other threads' waits short, and before
      // *r is moved into the map.
      record = PutRecord(*r).dump();
    } else {
      record = RemoveRecord(address).dump();
    }
    // The memory change and the queued record share one hold of the mutex, so the rows follow the
    // same order as the changes to state_.
    std::unique_lock<std::mutex> lock(mu_);
    if (r) {
      state_.resources[address] = std::move(*r);
    } else {
      state_.resources.erase(address);
    }
    // The outcome of a create is now known, so its in-flight mark goes. The mark that BeginCreate
    // commits survives only if the run ends before this call.
    state_.creates_in_flight.erase(address);
    return CommitLocked(lock, std::move(record), false);
  }

  Status BeginCreate(const std::string& address, const std::string& type,
                     const std::string& name) override {
    // Meant to be called before the object is created: once this returns without error, a later
    // run can see that a create was started even if this one is killed.
    CreateInFlight create{address, type, name, NowUtc()};
    std::string record = BeginCreateRecord(create).dump();
    std::unique_lock<std::mutex> lock(mu_);
    state_.creates_in_flight[address] = std::move(create);
    return CommitLocked(lock, std::move(record), false);
  }

  Status ForgetCreatesInFlight() override {
    std::unique_lock<std::mutex> lock(mu_);
    state_.creates_in_flight.clear();
    return CommitLocked(lock, ForgetCreatesRecord().dump(), false);
  }

  Status SetOutputs(const Json& outputs) override {
    std::unique_lock<std::mutex> lock(mu_);
    state_.outputs = outputs;
    // Changes hold resources only: outputs go into the document at once.
    return CommitLocked(lock, "", true);
  }

  // Folds even when no record is pending, so each successful call on its own raises the serial by
  // one.
  Status Save() override {
    std::unique_lock<std::mutex> lock(mu_);
    return CommitLocked(lock, "", true);
  }

  // Counts whole documents saved, not the inserts of change rows.
  long long writes() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  long long bytes_written() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_written_;
  }

 private:
  // Call with `lock` held; it is released while the database works. Each call takes the next
  // version and returns once a write covering it has succeeded or failed. Example: call 1 is
  // inserting when calls 2 and 3 arrive and wait; one of them then writes both records with
  // `covered` 3, and the other finds durable_ at 3 and returns.
  Status CommitLocked(std::unique_lock<std::mutex>& lock, std::string record, bool fold) {
    if (!record.empty()) pending_.push_back(std::move(record));
    const uint64_t mine = ++version_;
    // Marks that a full document is wanted up to this version. Whichever thread writes next does
    // the fold, not necessarily this one.
    if (fold) fold_up_to_ = mine;
    while (durable_ < mine) {
      // The batch that held this call's version failed, so the caller gets that error although
      // another thread may have run the statement.
      if (failed_up_to_ >= mine) return failure_;
      // One writer at a time keeps batches in order and keeps other statements out of
      // StoreDocument's transaction. The loop tests everything again after waking, as the finished
      // write may not have covered this version.
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      writing_ = true;
      // Fixed before the mutex is released: versions taken during the write are not in it and must
      // wait for the next one.
      const uint64_t covered = version_;
      Status s;
      // After a failed fold durable_ has not moved, so this stays true and the next write is a
      // fold again.
      if (fold_up_to_ > durable_) {
        // A copy, so that other threads can change state_ during the write. The raised serial goes
        // back into state_ only on success: 4 is stored as 5, and a failed save leaves 4.
        State whole = state_;
        whole.serial += 1;
        // The copy already includes these changes, so inserting them as rows too would be
        // redundant.
        pending_.clear();
        lock.unlock();
        const std::string document = DocumentOf(whole);
        s = StoreDocument(*conn_, t_, name_, document);
        lock.lock();
        bytes_written_ += static_cast<long long>(document.size());
        if (s.ok()) {
          state_.serial = whole.serial;
          ++writes_;
          // The next change starts a new run of rows, headed again.
          pending_.insert(pending_.begin(), JournalHeader(state_.serial, state_.lineage).dump());
        }
      } else {
        // Each record becomes one JSON string in an array, so a batch of any size needs just two
        // statement parameters.
        Json batch = Json::array();
        for (std::string& r : pending_) batch.push_back(std::move(r));
        pending_.clear();
        lock.unlock();
        const std::string text = batch.dump();
        // One statement, in order: the rows keep the order of the calls.
        auto r = conn_->Exec("INSERT INTO " + t_.changes +
                                 " (name, record) SELECT $1, r FROM "
                                 "json_array_elements_text($2::json) WITH ORDINALITY AS x(r, i) "
                                 "ORDER BY i",
                             {name_.c_str(), text.c_str()});
        s = r.ok() ? Status() : r.status();
        lock.lock();
        bytes_written_ += static_cast<long long>(text.size());
      }
      writing_ = false;
      if (s.ok()) {
        durable_ = covered;
      } else {
        failed_up_to_ = covered;
        failure_ = s;
      }
      // Wakes all waiters: those covered by this write can return, and one of the others becomes
      // the next writer.
      written_.notify_all();
    }
    return Status();
  }

  std::shared_ptr<Connection> conn_;
  Tables t_;
  std::string name_;
  // Guards the members declared below it. It is not held while a statement runs.
  mutable std::mutex mu_;
  std::condition_variable written_;
  // The newest state in memory, which may be ahead of the database.
  State state_;
  std::vector<std::string> pending_;  // records not yet inserted
  // Number of the latest call; calls count from 1, so 0 below means none yet.
  uint64_t version_ = 0;
  // Calls up to this version are covered by a successful write.
  uint64_t durable_ = 0;
  // Highest version covered by a failed write; failure_ holds its error.
  uint64_t failed_up_to_ = 0;
  // A document is due while this is greater than durable_.
  uint64_t fold_up_to_ = 0;
  Status failure_;
  // True while a thread is writing with the mutex released.
  bool writing_ = false;
  long long writes_ = 0;
  long long bytes_written_ = 0;
};

// Owns the session that holds the advisory lock. A null conn_ means released. Recorders share the
// session, so their writes run in the session that took the lock.
class PgHeldState : public HeldState {
 public:
  PgHeldState(std::shared_ptr<Connection> conn, Tables tables, std::string name)
      : conn_(std::move(conn)), t_(std::move(tables)), name_(std::move(name)) {}
  // A holder dropped on an error path still gives up the lock and its row in the locks table.
  ~PgHeldState() override { Release(); }

  StatusOr<State> Open() override {
    if (!conn_) return Released();
    auto loaded = LoadWorkspace(*conn_, t_, name_);
    if (!loaded.ok()) return loaded.status();
    if (loaded->pending) {
      // What a killed run committed goes into the document for good.
      loaded->state.serial += 1;
      Status st = StoreDocument(*conn_, t_, name_, DocumentOf(loaded->state));
      if (!st.ok()) return st;
    }
    // The serial here is the stored one: a document at serial 7 with pending rows is saved and
    // returned as 8, without any it stays 7.
    return std::move(loaded->state);
  }

  std::unique_ptr<StateRecorder> Recorder(State state) override {
    return std::make_unique<PgRecorder>(conn_, t_, name_, std::move(state));
  }

  // Any pending change rows are dropped along with the old document, so `state` must already
  // include what they hold; Open gives such a state.
  Status Replace(State& state) override {
    if (!conn_) return Released();
    // The prior document stays in the row's history only through backups
    // of the database; the serial tells the versions apart.
    state.serial += 1;
    return StoreDocument(*conn_, t_, name_, DocumentOf(state));
  }

  bool Exists() const override {
    if (!conn_) return false;
    auto r = conn_->Exec("SELECT 1 FROM " + t_.states + " WHERE name = $1 AND data IS NOT NULL",
                         {name_.c_str()});
    // A created but never saved workspace has NULL data and counts as not existing here. A failed
    // query also answers false.
    return r.ok() && Pq().ntuples(r->get()) == 1;
  }

  StatusOr<JournalRecovery> Recover() override {
    if (!conn_) return Released();
    // Every change is a whole committed row: nothing can be torn.
    JournalRecovery out;
    out.journal = t_.changes;
    auto loaded = LoadWorkspace(*conn_, t_, name_);
    if (!loaded.ok()) return loaded.status();
    // Noted before Open, which folds the rows into the document and so removes the evidence that
    // there were any.
    out.found = loaded->pending;
    auto opened = Open();
    if (!opened.ok()) return opened.status();
    out.serial = opened->serial;
    return out;
  }

  // Unlocks explicitly because a recorder may still share the session, which then stays open after
  // the reset. The row goes first, and only if it carries this session's backend pid, so another
  // holder's note is left alone. Errors are ignored: if the session is lost, the server drops the
  // lock itself.
  void Release() override {
    if (!conn_) return;
    const std::string key = LockKeyText(t_, name_);
    (void)conn_->Exec(
        "DELETE FROM " + t_.locks + " WHERE name = $1 AND backend_pid = pg_backend_pid()",
        {name_.c_str()});
    (void)conn_->Exec("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {key.c_str()});
    conn_.reset();
  }

 private:
  Status Released() const {
    return Status::Error("the lock of workspace " + Quote(name_) + " was released");
  }

  std::shared_ptr<Connection> conn_;
  Tables t_;
  std::string name_;
};

// Keeps one session for reading and listing, and opens a separate one for each lock. Advisory
// locks belong to a session and can be taken again by the one that holds them, so locking on the
// shared session would not keep two holders in this process apart. The current workspace is
// remembered in a local file, not in the database.
class PgStateBackend : public StateBackend {
 public:
  PgStateBackend(BackendSettings settings, std::string conn_str, Tables tables,
                 std::unique_ptr<Connection> conn)
      : settings_(std::move(settings)),
        conn_str_(std::move(conn_str)),
        t_(std::move(tables)),
        conn_(std::move(conn)) {
    auto text = ReadWholeFile(EnvironmentPath());
    if (!text.ok()) return;
    std::string name = *text;
    // The same trimming as for the local files, since both backends use the same environment file.
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) {
      name.pop_back();
    }
    if (!name.empty()) current_ = name;
  }

  StatusOr<State> Read() const override {
    Status st = CheckCurrent();
    if (!st.ok()) return st;
    auto loaded = LoadWorkspace(*conn_, t_, current_);
    if (!loaded.ok()) return loaded.status();
    return std::move(loaded->state);
  }

  StatusOr<std::optional<std::string>> StoredDocument() const override {
    Status st = CheckCurrent();
    if (!st.ok()) return st;
    auto loaded = LoadWorkspace(*conn_, t_, current_);
    if (!loaded.ok()) return loaded.status();
    // An empty optional tells the caller that the row alone is not the full state. This reader
    // holds no lock, so it does not fold the changes.
    if (loaded->pending) return std::optional<std::string>();
    // A workspace without a document reads as the text of an empty state.
    if (!loaded->stored) return std::optional<std::string>(DocumentOf(State{}));
    return std::optional<std::string>(std::move(loaded->document));
  }

  bool Exists() const override {
    auto r = conn_->Exec("SELECT 1 FROM " + t_.states + " WHERE name = $1 AND data IS NOT NULL",
                         {current_.c_str()});
    return r.ok() && Pq().ntuples(r->get()) == 1;
  }

  StatusOr<std::unique_ptr<HeldState>> Lock(const std::string& command) override {
    Status st = CheckCurrent();
    if (!st.ok()) return st;
    auto held = TakeLock(current_, command, settings_.lock_timeout_ms);
    if (!held.ok()) return held.status();
    // Gets its own copy of the name, so selecting another workspace later does not change what
    // this holder writes to.
    return std::unique_ptr<HeldState>(new PgHeldState(std::move(*held), t_, current_));
  }

  std::optional<LockHolder> Holder() const override { return HolderOf(current_); }

  std::vector<OwnedFile> OwnedFiles() const override { return {}; }

  StatusOr<std::vector<std::string>> Workspaces() const override {
    auto r = conn_->Exec("SELECT name FROM " + t_.states);
    if (!r.ok()) return r.status();
    std::vector<std::string> out;
    for (int i = 0; i < Pq().ntuples(r->get()); ++i) {
      std::string name = Value(*r, i, 0);
      // The default workspace may or may not have a row; it is left out here and put in front
      // below, so it is listed exactly once.
      if (name != kDefaultWorkspace && CheckWorkspaceName(name).ok()) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    out.insert(out.begin(), kDefaultWorkspace);
    return out;
  }

  std::string CurrentWorkspace() const override { return current_; }

  // Only the local environment file changes, so other users of the same database keep their own
  // current workspace.
  Status SelectWorkspace(const std::string& name) override {
    Status st = CheckExisting(name);
    if (!st.ok()) return st;
    const std::string dir = DirectoryOf(EnvironmentPath());
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      return Status::Error("cannot create " + Printable(dir) + ": " + std::strerror(errno));
    }
    st = WriteFileAtomically(EnvironmentPath(), name + "\n");
    if (!st.ok()) return st;
    current_ = name;
    return Status();
  }

  Status CreateWorkspace(const std::string& name) override {
    Status st = CheckWorkspaceName(name);
    if (!st.ok()) return st;
    // The default workspace runs no statement; its empty Result falls into the "exists already"
    // branch below.
    auto r = name == kDefaultWorkspace
                 ? StatusOr<Result>(Result())
                 : conn_->Exec("INSERT INTO " + t_.states +
                                   " (name, data) VALUES ($1, NULL) ON CONFLICT DO NOTHING",
                               {name.c_str()});
    if (!r.ok()) return r.status();
    // ON CONFLICT DO NOTHING reports "0" rows when the name is taken and "1" when this call added
    // it, so of two simultaneous creates just one succeeds.
    if (!*r || std::string(Pq().cmd_tuples(r->get())) != "1") {
      return Status::Error("workspace " + Quote(name) + " exists already");
    }
    return Status();
  }

  Status DeleteWorkspace(const std::string& name, bool force) override {
    if (name == kDefaultWorkspace) {
      return Status::Error("the default workspace cannot be deleted");
    }
    Status st = CheckExisting(name);
    if (!st.ok()) return st;
    if (name == current_) {
      return Status::Error("workspace " + Quote(name) +
                           " is the current one; select another before deleting it");
    }
    // A timeout of 0 means one attempt: a workspace in use is reported at once.
    auto held = TakeLock(name, "workspace delete", 0);
    if (!held.ok()) return held.status();
    // Takes over the session so that each return below releases the lock through the destructor.
    PgHeldState lock(*held, t_, name);
    auto state = LoadWorkspace(**held, t_, name);
    if (!state.ok()) return state.status();
    // Pending changes are already applied to this state, so resources recorded by a killed run
    // count as well.
    if (!force && !state->state.resources.empty()) {
      const size_t n = state->state.resources.size();
      return Status::Error("the state of workspace " + Quote(name) + " holds " + std::to_string(n) +
                           (n == 1 ? " resource" : " resources") +
                           "; pass --force to delete it anyway (the objects stay in the tenant)");
    }
    // The result is computed before `lock` is destroyed, so the advisory lock is still held when
    // the deletion commits.
    return (*held)->Transaction(
        {{"DELETE FROM " + t_.changes + " WHERE name = $1", {name.c_str()}},
         {"DELETE FROM " + t_.states + " WHERE name = $1", {name.c_str()}}});
  }

 private:
  // A session of its own holding `name`'s advisory lock, with the holder
  // noted; waits up to `timeout_ms` for a holder to let go.
  StatusOr<std::shared_ptr<Connection>> TakeLock(const std::string& name,
                                                 const std::string& command,
                                                 long long timeout_ms) const {
    auto opened = Connection::Open(conn_str_);
    if (!opened.ok()) return opened.status();
    std::shared_ptr<Connection> conn = std::move(*opened);
    const std::string key = LockKeyText(t_, name);
    // The steady clock keeps the wait right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto got = conn->Exec("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {key.c_str()});
      if (!got.ok()) return got.status();
      // Tested before the deadline, so even a timeout of 0 or less gets one try.
      if (Value(*got, 0, 0) == "t") break;
      if (std::chrono::steady_clock::now() >= deadline) {
        std::string who;
        // Asked over the backend's shared session. The holder may have let go in the meantime, and
        // the message then simply names nobody.
        if (auto h = HolderOf(name)) {
          who = ", held by " + (h->command.empty() ? std::string("a run") : Quote(h->command)) +
                " (pid " + h->pid + " on " + h->host + ", since " + h->since + ")";
        }
        return Status::Error("the state of workspace " + Quote(name) + " in " + conn->where() +
                             " is locked" + who + (timeout_ms > 0 ? "; gave up waiting" : "") +
                             "; try again when it ends, or pass --lock-timeout to wait");
      }
      // pg_try_advisory_lock does not wait, so the lock is polled ten times a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string pid = std::to_string(::getpid());
    const std::string host = HostName();
    const std::string since = NowUtc();
    auto noted =
        conn->Exec("INSERT INTO " + t_.locks +
                       " (name, host, pid, command, since, backend_pid) "
                       "VALUES ($1, $2, $3, $4, $5, pg_backend_pid()) "
                       "ON CONFLICT (name) DO UPDATE SET host = EXCLUDED.host, "
                       "pid = EXCLUDED.pid, command = EXCLUDED.command, "
                       "since = EXCLUDED.since, backend_pid = EXCLUDED.backend_pid",
                   {name.c_str(), host.c_str(), pid.c_str(), command.c_str(), since.c_str()});
    // Returning here drops the only pointer to the session; closing it frees the lock just taken.
    if (!noted.ok()) return noted.status();
    return conn;
  }

  std::optional<LockHolder> HolderOf(const std::string& name) const {
    // A row whose session has gone names nobody: the database dropped its lock.
    auto r = conn_->Exec("SELECT host, pid, command, since FROM " + t_.locks +
                             " l WHERE name = $1 AND EXISTS (SELECT 1 FROM pg_locks p WHERE "
                             "p.locktype = 'advisory' AND p.granted AND p.pid = l.backend_pid)",
                         {name.c_str()});
    // A failed query gives no holder, the same as a free lock. The details only serve messages;
    // the advisory lock alone decides who may write.
    if (!r.ok() || Pq().ntuples(r->get()) != 1) return std::nullopt;
    return LockHolder{Value(*r, 0, 0), Value(*r, 0, 1), Value(*r, 0, 2), Value(*r, 0, 3)};
  }

  std::string EnvironmentPath() const {
    return DirectoryOf(settings_.config_path) + "/.cairn/environment";
  }

  Status CheckExisting(const std::string& name) const {
    if (name == kDefaultWorkspace) return Status();
    Status st = CheckWorkspaceName(name);
    if (!st.ok()) return st;
    // Looks for the row only, so a workspace whose data is still NULL exists.
    auto r = conn_->Exec("SELECT 1 FROM " + t_.states + " WHERE name = $1", {name.c_str()});
    if (!r.ok()) return r.status();
    if (Pq().ntuples(r->get()) == 1) return Status();
    auto names = Workspaces();
    return Status::Error("no workspace " + Quote(name) +
                         (names.ok() ? DidYouMean(name, *names) : std::string()));
  }

  Status CheckCurrent() const {
    Status st = CheckExisting(current_);
    if (st.ok()) return st;
    return Status::Error(st.message() + " (the current workspace, as " +
                         Printable(EnvironmentPath()) + " remembers it)");
  }

  BackendSettings settings_;
  std::string conn_str_;
  Tables t_;
  // The shared session, separate from those that hold locks.
  std::unique_ptr<Connection> conn_;
  std::string current_ = kDefaultWorkspace;
};

}  // namespace

// Checks the settings before connecting, so a mistake in the block is reported without a database.
// Then it connects, makes sure the schema and its tables exist, and hands the open session to the
// backend.
StatusOr<std::unique_ptr<StateBackend>> NewPgStateBackend(const BackendSettings& settings,
                                                          const Json& block) {
  auto invalid = [](const std::string& why) {
    return Status::Error("cairn.backend.pg: " + why, common::ErrorKind::kInvalidArgument);
  };
  // Null is accepted like an empty object, so "pg" may be named with no settings and take them
  // from the environment and the defaults.
  if (!block.is_object() && !block.is_null()) return invalid("settings must be an object");
  const Json settings_block = block.is_object() ? block : Json::object();
  // Checking the types here matters for the value() calls below, which would throw if a setting
  // were not a string.
  for (const auto& [key, value] : settings_block.items()) {
    if (key != "conn_str" && key != "schema_name") {
      return invalid("unsupported setting " + Quote(key) +
                     DidYouMean(key, {"conn_str", "schema_name"}));
    }
    if (!value.is_string()) return invalid(Quote(key) + " must be a text");
  }
  if (settings.state_given) {
    return invalid(
        "the state is kept in the database, so there is no state file: leave out --state");
  }
  std::string conn_str = settings_block.value("conn_str", std::string());
  // The configuration wins over the environment; an empty conn_str counts as not given.
  if (conn_str.empty() && std::getenv("PG_CONN_STR")) conn_str = std::getenv("PG_CONN_STR");
  if (conn_str.empty()) return invalid("no conn_str, and PG_CONN_STR is not set");
  const std::string schema = settings_block.value("schema_name", std::string("cairn_remote_state"));
  if (schema.empty()) return invalid("schema_name is empty");

  auto opened = Connection::Open(conn_str);
  if (!opened.ok()) return opened.status();
  std::unique_ptr<Connection> conn = std::move(*opened);
  // Table names cannot be passed as statement parameters, so the schema is quoted once here and
  // joined into the SQL text.
  auto quoted = conn->Identifier(schema);
  if (!quoted.ok()) return invalid(quoted.status().message());
  const std::string& q = *quoted;
  Tables t{schema, q + ".states", q + ".state_changes", q + ".locks", q};
  // A key of its own, different in form from the workspace keys. The lock taken with it lasts
  // until the transaction ends, so no unlock is needed.
  const std::string guard = "cairn-lite schema " + schema;
  Status st = conn->Transaction({
      // Two first runs at once must not both create.
      {"SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {guard.c_str()}},
      {"CREATE SCHEMA IF NOT EXISTS " + q, {}},
      {"CREATE TABLE IF NOT EXISTS " + t.states + " (name text PRIMARY KEY, data text)", {}},
      {"CREATE TABLE IF NOT EXISTS " + t.changes +
           " (name text NOT NULL, seq bigserial, record text NOT NULL, PRIMARY KEY (name, seq))",
       {}},
      {"CREATE TABLE IF NOT EXISTS " + t.locks +
           " (name text PRIMARY KEY, host text, pid text, command text, since text, "
           "backend_pid integer)",
       {}},
  });
  // A failed step rolls the setup back as a whole, and the local `conn` closes the session on
  // return.
  if (!st.ok()) return st;
  return std::unique_ptr<StateBackend>(
      new PgStateBackend(settings, std::move(conn_str), std::move(t), std::move(conn)));
}

}  // namespace cairn_lite
