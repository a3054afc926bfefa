// STATE.journal: the changes of a run since the state file was last written,
// appended one record at a time, so a finished resource costs one small
// durable append instead of a rewrite of the whole file.
//
// A record is one line: `LENGTH CRC32 PAYLOAD\n`, LENGTH the payload's bytes
// in decimal, CRC32 its checksum (IEEE, as zlib computes it) as 8 lowercase
// hex digits, PAYLOAD one compact JSON object. The first record names the
// serial and lineage of the state file the journal continues:
// {"journal":1,"serial":S,"lineage":L}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "state/state_lock.h"
#include "state/state_store.h"

namespace cairn_lite {

std::string JournalPath(const std::string& state_path);

uint32_t Crc32(const std::string& bytes);

// One record's line, ready to append.
std::string JournalLine(const Json& payload);

// The records a journal may hold, after its header.
Json JournalHeader(long long serial, const std::string& lineage);
Json PutRecord(const StateResource& resource);
Json RemoveRecord(const std::string& address);
Json BeginCreateRecord(const CreateInFlight& create);
Json ForgetCreatesRecord();

// A record that cannot be folded safely: where its line starts, its size
// and why.
struct SkippedRecord {
  size_t offset = 0;
  size_t bytes = 0;
  std::string why;
};

struct JournalContents {
  bool has_header = false;
  long long serial = 0;                // of the state the journal continues
  std::string lineage;                 // empty: unknown (written before journals named it)
  std::vector<Json> records;           // readable records after the header, in order
  std::vector<size_t> offsets;         // where each of `records` starts
  bool torn = false;                   // the last record was cut short or fails its checksum
  std::vector<SkippedRecord> damaged;  // unreadable records before the last one
};

// Reads every record of `text`. A kill can tear only the last append, so a
// last record that is cut short or fails its checksum is dropped (`torn`);
// any other record that cannot be read is `damaged`, and the records after
// it are still read.
JournalContents ParseJournal(const std::string& text);

// Applies one record to `state`; an error for a record of no known shape.
common::Status ApplyJournalRecord(const Json& record, State& state);

// The one way a command opens the state: the file with a journal a killed
// run left folded in. With `held`, the caller's lock, the journal is folded
// into the file (atomically) and removed; without, it is applied in memory
// and both files stay as they are. A journal damaged anywhere but its last
// record, of another lineage, or continuing a later serial than the file's
// is an error that changes nothing (the locked form also keeps a copy of a
// damaged journal in STATE.journal.damaged).
common::StatusOr<State> OpenState(const std::string& state_path, const StateLock* held);

// Run by the holder of the state's lock before it reads the state: folds a
// journal a killed run left into the state file (atomically) and removes
// it. A journal whose changes the state file already holds (the run died
// between writing the state and removing the journal) is removed.
common::Status FoldLeftoverJournal(const std::string& state_path);

// The state file with the journal's records applied, without changing
// either; for tests and tools that want what a run has made durable.
common::StatusOr<State> LoadStateWithJournal(const std::string& state_path);

// What `state recover --from-journal` did.
struct JournalRecovery {
  std::string journal;          // the journal's path, found or not
  bool found = false;           // there was a journal
  bool already_folded = false;  // its changes were in the file already
  size_t folded = 0;            // records applied
  bool torn = false;            // a torn last record was dropped
  bool header_unread = false;   // its serial and lineage could not be checked
  std::vector<SkippedRecord> skipped;
  long long serial = 0;  // of the state file written
  std::string copy;      // where the journal was copied before it was removed
  std::string backup;    // where the prior state file was copied; empty: none
};

// Under the caller's lock: folds every record of the journal that can be
// read, skipping the damaged ones, into the state file (the prior file
// copied to STATE.backup, the journal to STATE.journal.damaged), then
// removes the journal. A journal of another lineage or a later serial is
// still refused.
common::StatusOr<JournalRecovery> RecoverFromJournal(const std::string& state_path,
                                                     const StateLock& held);

}  // namespace cairn_lite
