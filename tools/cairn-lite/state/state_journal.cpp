/*
 * Encodes changes to the state as checksummed lines and plays them back over the state file.
 * StateStore appends what JournalLine makes; after a run that left its journal behind, Replayed
 * loads the state file, has ParseJournal cut the text into records and gives them in order to
 * ApplyJournalRecord. The serial in the journal's header decides whether its records still belong
 * on top of the file. FoldLeftoverJournal then saves the result, while LoadStateWithJournal only
 * returns it.
 */
#include "state/state_journal.h"

#include <array>
#include <cstdio>

#include "text/display_text.h"
#include "text/json_text.h"

namespace cairn_lite {

using common::Status;

namespace {

// Each entry is the CRC step for one byte, worked out bit by bit from the lowest. Entry 128 is
// shifted seven times down to 1, and the eighth step turns it into 0xEDB88320.
std::array<uint32_t, 256> CrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// Parses "LENGTH CRC " at `pos`; false when the header is cut short or bad.
bool ReadHeader(const std::string& text, size_t& pos, size_t& length, uint32_t& crc) {
  // Works on a copy of `pos`, which moves only when the whole header is good; `length` and `crc`
  // may be overwritten even on failure. Twelve digits at most keep a 64-bit length from
  // overflowing: a thirteenth is met where the space should be and fails the header.
  size_t p = pos, digits = 0;
  length = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 12) {
    length = length * 10 + static_cast<size_t>(text[p++] - '0');
    ++digits;
  }
  if (digits == 0 || p >= text.size() || text[p++] != ' ') return false;
  // Covers the 8 checksum digits and the space after them, so the reads below need no further
  // bounds checks.
  if (p + 9 > text.size()) return false;
  crc = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[p++];
    uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    crc = (crc << 4) | v;
  }
  if (text[p++] != ' ') return false;
  pos = p;
  return true;
}

}  // namespace

std::string JournalPath(const std::string& state_path) { return state_path + ".journal"; }

uint32_t Crc32(const std::string& bytes) {
  static const std::array<uint32_t, 256> table = CrcTable();
  // Starting and ending with all bits flipped is part of this checksum; for empty input the two
  // cancel out and the result is 0.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string JournalLine(const Json& payload) {
  // Compact output has no raw line breaks, as those inside texts are escaped, so the newline added
  // below is the only one in the record. Invalid UTF-8 is replaced instead of throwing.
  // {"remove":"a.b"} is 16 bytes long, so its line starts with "16 ".
  const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  char head[32];
  std::snprintf(head, sizeof head, "%zu %08x ", text.size(), Crc32(text));
  std::string line = head;
  line.reserve(line.size() + text.size() + 1);
  line += text;
  line += '\n';
  return line;
}

Json JournalHeader(long long serial) { return Json{{"journal", 1}, {"serial", serial}}; }
Json PutRecord(const StateResource& resource) { return Json{{"put", resource.ToJson()}}; }
Json RemoveRecord(const std::string& address) { return Json{{"remove", address}}; }
Json BeginCreateRecord(const CreateInFlight& create) {
  return Json{{"begin_create", create.ToJson()}};
}
Json ForgetCreatesRecord() { return Json{{"forget_creates", true}}; }

JournalContents ParseJournal(const std::string& text) {
  JournalContents out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length = 0;
    uint32_t crc = 0;
    size_t at = pos;
    // Compares with the bytes that are left instead of adding to `at`, so a huge length cannot
    // wrap around; one more byte must remain for the newline.
    if (!ReadHeader(text, at, length, crc) || length > text.size() - at ||
        text.size() - at - length < 1 || text[at + length] != '\n') {
      out.torn = true;
      break;
    }
    const std::string payload = text.substr(at, length);
    if (Crc32(payload) != crc) {
      out.torn = true;
      break;
    }
    Json record = Json::parse(payload, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      out.torn = true;
      break;
    }
    pos = at + length + 1;
    // The first record must be the header. Without a good one has_header stays false, no records
    // are returned, and Replayed leaves the state as the file has it.
    if (!out.has_header) {
      if (!record.contains("journal") || record["journal"] != 1 || !record.contains("serial") ||
          !record["serial"].is_number_integer()) {
        out.torn = true;
        break;
      }
      out.has_header = true;
      out.serial = record["serial"].get<long long>();
      continue;
    }
    out.records.push_back(std::move(record));
  }
  return out;
}

// Has to change the state just as StateStore did when it wrote the record, or a replay would end
// in a different state. A put or remove therefore also ends the create in flight of its address.
Status ApplyJournalRecord(const Json& record, State& state) {
  if (record.contains("put")) {
    auto r = ParseResourceEntry(record["put"]);
    if (!r.ok()) return r.status();
    state.creates_in_flight.erase(r->address);
    // Copied first, because the move in the next line takes the address away with the rest of the
    // resource.
    const std::string address = r->address;
    state.resources.insert_or_assign(address, std::move(*r));
    return Status();
  }
  if (record.contains("remove") && record["remove"].is_string()) {
    const std::string address = record["remove"].get<std::string>();
    state.resources.erase(address);
    state.creates_in_flight.erase(address);
    return Status();
  }
  if (record.contains("begin_create")) {
    auto c = ParseCreateInFlight(record["begin_create"]);
    if (!c.ok()) return c.status();
    const std::string address = c->address;
    state.creates_in_flight.insert_or_assign(address, std::move(*c));
    return Status();
  }
  if (record.contains("forget_creates")) {
    state.creates_in_flight.clear();
    return Status();
  }
  return Status::Error("a record of no known kind", common::ErrorKind::kInvalidArgument);
}

namespace {

// What the journal beside `state_path` makes of the state file; `folded`
// tells whether the journal is already in the file (or empty).
common::StatusOr<State> Replayed(const std::string& state_path, bool& nothing_to_fold) {
  nothing_to_fold = true;
  auto state = LoadState(state_path);
  if (!state.ok()) return state.status();
  const std::string journal = JournalPath(state_path);
  if (FileIsMissing(journal)) return state;
  auto text = ReadWholeFile(journal);
  if (!text.ok()) return Status::Error("cannot read the journal: " + text.status().message());
  const JournalContents contents = ParseJournal(*text);
  // Saving raises the serial, so a file at 8 beside a journal for 7 already holds the records.
  // With both at 7 they are applied. A file at 6 is refused below, since the records build on a
  // file that is not there.
  if (!contents.has_header || state->serial > contents.serial) return state;
  if (state->serial < contents.serial) {
    return Status::Error(journal + " continues serial " + std::to_string(contents.serial) +
                             " of the state, but " + state_path + " is at serial " +
                             std::to_string(state->serial) +
                             " (was the state file replaced?); move one of them away",
                         common::ErrorKind::kInvalidArgument);
  }
  for (size_t i = 0; i < contents.records.size(); ++i) {
    Status s = ApplyJournalRecord(contents.records[i], *state);
    if (!s.ok()) {
      // Records are counted from 1 and the header is the first, so records[0] is reported as
      // record 2.
      return Status::Error(journal + ": record " + std::to_string(i + 2) + ": " + s.message(),
                           common::ErrorKind::kInvalidArgument);
    }
  }
  nothing_to_fold = false;
  return state;
}

}  // namespace

Status FoldLeftoverJournal(const std::string& state_path) {
  const std::string journal = JournalPath(state_path);
  if (FileIsMissing(journal)) return Status();
  bool nothing_to_fold = true;
  auto state = Replayed(state_path, nothing_to_fold);
  if (!state.ok()) return state.status();
  // Removed without rewriting the state file, which needs nothing from this journal.
  if (nothing_to_fold) return RemoveJournal(state_path);
  // Saving writes the whole file and removes the journal.
  return StateStore(state_path, std::move(*state)).Save();
}

common::StatusOr<State> LoadStateWithJournal(const std::string& state_path) {
  bool nothing_to_fold = true;
  return Replayed(state_path, nothing_to_fold);
}

}  // namespace cairn_lite
