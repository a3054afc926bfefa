// The state file: loading, atomic replacement, and the journal of the
// changes made between two replacements (state/state_journal.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "text/address.h"
#include "text/json_text.h"

namespace cairn_lite {

struct StateResource {
  std::string address;
  std::string type;
  std::string name;
  std::string id;
  // Compact: a state holds thousands, and they are copied whole.
  CompactJson attributes;
  std::vector<std::string> depends_on;
  // kData for a data source's values (address data.TYPE.NAME); the
  // initialiser keeps entries written as braced lists complete.
  ResourceMode mode = ResourceMode::kManaged;

  bool IsData() const { return mode == ResourceMode::kData; }

  // The protocol's form, {"id","attributes"}.
  Json ProtocolState() const { return Json{{"id", id}, {"attributes", attributes.Get()}}; }
  // The same as a compact text, written without parsing the attributes.
  CompactJson ProtocolStateText() const;
  // Its entry in the file's `resources`.
  Json ToJson() const;
};

// data.TYPE.NAME: the address of a data source, never of a resource.
bool IsDataAddress(const std::string& address);

// The resource a plug-in's answer ({"id","attributes"}) records at `address`.
StateResource RecordedResource(const std::string& address, const std::string& type,
                               const std::string& name, const Json& protocol_state,
                               const std::vector<std::string>& depends_on);

// A create that was sent, or about to be, and whose result is not recorded:
// the object may exist in the tenant without being in the state.
struct CreateInFlight {
  std::string address;
  std::string type;
  std::string name;
  std::string started_at;  // UTC, ISO 8601

  Json ToJson() const;
};

struct State {
  long long serial = 0;
  // A random id given to a state when it is first written, kept for its
  // whole life: a saved plan is refused by a state of another lineage.
  std::string lineage;
  std::map<std::string, StateResource> resources;           // by address
  std::map<std::string, CreateInFlight> creates_in_flight;  // by address
  Json outputs = Json::object();  // {"NAME": {"value": ..., "sensitive": bool}}

  Json ToJson() const;
  // Every top-level member but `resources`, as the file holds them.
  Json MembersJson() const;
};

// A fresh lineage: 128 random bits as 32 hex digits.
std::string NewLineage();
// One entry of the file's `resources`, and of its `creates_in_flight`.
common::StatusOr<StateResource> ParseResourceEntry(const Json& entry);
common::StatusOr<CreateInFlight> ParseCreateInFlight(const Json& entry);

// A missing file is an empty state; an unreadable or malformed one is an error.
common::StatusOr<State> LoadState(const std::string& path);
common::StatusOr<State> ParseState(const std::string& text, const std::string& label);

// Writes `text` to `path` through a temporary file in the same directory,
// with fsync of the file and of the directory, so readers see the old or
// the new content, never a mix.
common::Status WriteFileAtomically(const std::string& path, const std::string& text);
// One piece of a file's text; `indent`: a compact JSON value, written as
// dump(2) writes it with four more spaces before each line.
struct FilePiece {
  std::string_view text;
  bool indent = false;
};
// The same for a text given in pieces, written in order; `written`, when
// given, gets the bytes written.
common::Status WriteFileAtomically(const std::string& path, const std::vector<FilePiece>& pieces,
                                   std::size_t* written = nullptr);
// Appends compact JSON `compact` as dump(2) writes it, with `base` spaces
// before every line.
void AppendIndented(std::string_view compact, std::size_t base, std::string& out);

// Removes the journal beside `state_path`, durably; no journal is no error.
common::Status RemoveJournal(const std::string& state_path);

// One resource's record, as Record takes it.
struct Recording {
  std::string address, type, name;
  Json protocol_state;
  std::vector<std::string> depends_on;
};

// The state of one run, shared by its workers: every change returns once it
// is durable wherever the store keeps it.
class StateRecorder {
 public:
  virtual ~StateRecorder() = default;

  // The recorded resource at `address`, without copying the rest.
  virtual std::optional<StateResource> Find(const std::string& address) const = 0;
  virtual State Snapshot() const = 0;

  // Records `protocol_state` ({"id","attributes"}) at the address, or removes
  // the resource when it is null, and clears a create in flight there.
  virtual common::Status Record(const std::string& address, const std::string& type,
                                const std::string& name, const Json& protocol_state,
                                const std::vector<std::string>& depends_on) = 0;
  // Records each as Record does; a status each. A store may make them
  // durable together.
  virtual std::vector<common::Status> RecordAll(const std::vector<Recording>& records) {
    std::vector<common::Status> out;
    out.reserve(records.size());
    for (const auto& r : records) {
      out.push_back(Record(r.address, r.type, r.name, r.protocol_state, r.depends_on));
    }
    return out;
  }
  // Notes that a create of `address` starts; durable before it returns.
  virtual common::Status BeginCreate(const std::string& address, const std::string& type,
                                     const std::string& name) = 0;
  // Forgets creates in flight without recording anything (the user chose to
  // create them anew).
  virtual common::Status ForgetCreatesInFlight() = 0;
  // Replaces the outputs; durable before it returns.
  virtual common::Status SetOutputs(const Json& outputs) = 0;
  // Stores the whole state, everything recorded so far folded in.
  virtual common::Status Save() = 0;

  // Writes of the whole state so far, and bytes written (for figures).
  virtual long long writes() const = 0;
  virtual long long bytes_written() const = 0;
};

// The file's recorder. Every change returns once it
// is durable: appended to the journal beside the file (STATE.journal) and
// synced; changes that arrive while an append is under way share the next
// one (group commit). The journal is folded into the file (written whole,
// atomically, then the journal removed) by Save, and whenever the journal
// grows past the size of the file, which keeps it bounded and the bytes
// written within a few times the final file.
class StateStore : public StateRecorder {
 public:
  StateStore(std::string path, State state);
  ~StateStore() override;
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  std::optional<StateResource> Find(const std::string& address) const override;
  State Snapshot() const override;
  common::Status Record(const std::string& address, const std::string& type,
                        const std::string& name, const Json& protocol_state,
                        const std::vector<std::string>& depends_on) override;
  // In one append and sync of the journal.
  std::vector<common::Status> RecordAll(const std::vector<Recording>& records) override;
  common::Status BeginCreate(const std::string& address, const std::string& type,
                             const std::string& name) override;
  common::Status ForgetCreatesInFlight() override;
  common::Status SetOutputs(const Json& outputs) override;
  // Writes the whole file and removes the journal.
  common::Status Save() override;

  // Bytes count file and journal.
  long long writes() const override;
  long long bytes_written() const override;

 private:
  using Text = std::shared_ptr<const std::string>;

  // Under `lock`: records `line` in the journal (or, with `fold`, writes the
  // whole file) and waits until every change made so far is durable,
  // writing it itself when no other thread is.
  common::Status CommitLocked(std::unique_lock<std::mutex>& lock, std::string line, bool fold);
  common::Status Fold(std::unique_lock<std::mutex>& lock);
  common::Status Append(const std::string& lines);

  std::string path_;
  mutable std::mutex mu_;
  std::condition_variable written_;
  State state_;                        // all but the resources
  std::map<std::string, Text> texts_;  // the resources, compact (indented as written), by address
  std::string pending_;                // journal lines not yet appended
  uint64_t version_ = 0;               // changes made
  uint64_t durable_ = 0;               // changes on disk
  uint64_t failed_up_to_ = 0;          // changes whose write failed
  uint64_t fold_up_to_ = 0;            // changes that asked for a fold
  common::Status failure_;
  bool writing_ = false;
  int journal_fd_ = -1;          // only the writer touches it
  size_t journal_bytes_ = 0;     // in the journal now
  size_t file_bytes_ = 0;        // of the file as last written
  bool journal_broken_ = false;  // an append failed: its tail may be torn
  long long writes_ = 0;
  long long bytes_written_ = 0;
};

}  // namespace cairn_lite
