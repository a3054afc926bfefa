// STATE.journal: the changes of a run since the state file was last written,
// appended one record at a time, so a finished resource costs one small
// durable append instead of a rewrite of the whole file.
//
// A record is one line: `LENGTH CRC32 PAYLOAD\n`, LENGTH the payload's bytes
// in decimal, CRC32 its checksum (IEEE, as zlib computes it) as 8 lowercase
// hex digits, PAYLOAD one compact JSON object. The first record names the
// serial of the state file the journal continues: {"journal":1,"serial":S}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "state/state_store.h"

namespace cairn_lite {

std::string JournalPath(const std::string& state_path);

uint32_t Crc32(const std::string& bytes);

// One record's line, ready to append.
std::string JournalLine(const Json& payload);

// The records a journal may hold, after its header.
Json JournalHeader(long long serial);
Json PutRecord(const StateResource& resource);
Json RemoveRecord(const std::string& address);
Json BeginCreateRecord(const CreateInFlight& create);
Json ForgetCreatesRecord();

struct JournalContents {
  bool has_header = false;
  long long serial = 0;       // of the state the journal continues
  std::vector<Json> records;  // after the header, in order
  bool torn = false;          // the tail was cut short or fails its checksum
};

// Reads the records of `text` up to the first one that is cut short or
// fails its checksum: only the last append can be torn (each append is
// durable before the next begins), so that record and whatever follows it
// are dropped.
JournalContents ParseJournal(const std::string& text);

// Applies one record to `state`; an error for a record of no known shape.
common::Status ApplyJournalRecord(const Json& record, State& state);

// Run by the holder of the state's lock before it reads the state: folds a
// journal a killed run left into the state file (atomically) and removes
// it. A journal whose changes the state file already holds (the run died
// between writing the state and removing the journal) is removed.
common::Status FoldLeftoverJournal(const std::string& state_path);

// The state file with the journal's records applied, without changing
// either; for tests and tools that want what a run has made durable.
common::StatusOr<State> LoadStateWithJournal(const std::string& state_path);

}  // namespace cairn_lite
