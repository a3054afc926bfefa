/*
 * Encodes, parses and replays a journal of changes kept beside a state file. Each record is one
 * line framed by its length and CRC32, and the first line is a header tying the journal to a
 * serial and lineage of the state. ParseJournal sorts the lines into records, damaged ones and a
 * torn tail, and Replayed applies the records in memory to the loaded state. Its callers then
 * either just read the result, fold it into the file, or recover past the damage. A state serial
 * above the journal's marks it as folded already, so the state must be written before the journal
 * is removed.
 */
#include "state/state_journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "text/display_text.h"
#include "text/json_text.h"

namespace cairn_lite {

using common::Status;

namespace {

// Entry i is the CRC step for the single byte i, worked out bit by bit. 0xEDB88320 is the CRC-32
// polynomial with its bits reversed, which is why the shifts go right and the lowest bit is
// tested.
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
  // Taking at most 12 digits keeps the length from overflowing a 64-bit size_t; a thirteenth digit
  // then stands where the space is expected and fails the header.
  size_t p = pos, digits = 0;
  length = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 12) {
    length = length * 10 + static_cast<size_t>(text[p++] - '0');
    ++digits;
  }
  if (digits == 0 || p >= text.size() || text[p++] != ' ') return false;
  // Eight hex digits and a space must remain, which lets the reads below go without bounds checks.
  // Only lower-case digits pass, as JournalLine writes them.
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
  // Moved only on success, to the first byte of the payload; on failure the caller's position is
  // untouched.
  pos = p;
  return true;
}

}  // namespace

std::string JournalPath(const std::string& state_path) { return state_path + ".journal"; }

// The register starts inverted and is inverted again at the end, as standard CRC-32 does:
// "123456789" gives cbf43926. Bytes are taken as unsigned so that values above 0x7F do not
// sign-extend into the table index.
uint32_t Crc32(const std::string& bytes) {
  static const std::array<uint32_t, 256> table = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Compact output escapes line feeds inside strings, so the only raw one is the terminator and
// ParseJournal can split on it. LENGTH counts the payload alone: {"remove":"a"} is 14 bytes, so
// its line starts with "14 ". Invalid UTF-8 is replaced rather than thrown on, and the checksum is
// taken after that.
std::string JournalLine(const Json& payload) {
  const std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  char head[32];
  std::snprintf(head, sizeof head, "%zu %08x ", text.size(), Crc32(text));
  std::string line = head;
  line.reserve(line.size() + text.size() + 1);
  line += text;
  line += '\n';
  return line;
}

// An empty lineage is left out, and Replayed then skips the lineage comparison.
Json JournalHeader(long long serial, const std::string& lineage) {
  Json header{{"journal", 1}, {"serial", serial}};
  if (!lineage.empty()) header["lineage"] = lineage;
  return header;
}
Json PutRecord(const StateResource& resource) { return Json{{"put", resource.ToJson()}}; }
Json RemoveRecord(const std::string& address) { return Json{{"remove", address}}; }
Json BeginCreateRecord(const CreateInFlight& create) {
  return Json{{"begin_create", create.ToJson()}};
}
Json ForgetCreatesRecord() { return Json{{"forget_creates", true}}; }

namespace {

// A record's entry sits one level deeper in the state file than in the
// record, so a record is held to one level less than the file.
constexpr size_t kMaxRecordDepth = kMaxJsonDepth - 1;

// Why the header record `record` is not one; empty when it is.
std::string HeaderFault(const Json& record) {
  // Each key is checked before it is read, because indexing a constant JSON object by an absent
  // key is undefined. ParseJournal has already made sure the record is an object.
  if (!record.contains("journal") || record["journal"] != 1 || !record.contains("serial") ||
      !record["serial"].is_number_integer()) {
    return "it is not a journal header";
  }
  if (record.contains("lineage") && !record["lineage"].is_string()) {
    return "the header's lineage is not a text";
  }
  return "";
}

}  // namespace

// Damage costs only its own line, since the next one is found by its line feed. A bad frame on the
// final line counts as torn, but anywhere earlier as damaged; a sound frame with bad contents is
// damaged even at the end. Entry i of the offsets belongs to entry i of the records.
JournalContents ParseJournal(const std::string& text) {
  JournalContents out;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const size_t at = pos;
    const size_t feed = text.find('\n', at);
    // No line feed: the last append was cut short.
    if (feed == std::string::npos) {
      out.torn = true;
      break;
    }
    pos = feed + 1;
    const bool last = pos == text.size();
    // Only the first line can be the header. If it is damaged, the second line is still an
    // ordinary record and has_header stays false.
    const bool header_slot = first;
    first = false;
    const auto skip = [&](const std::string& why) { out.damaged.push_back({at, pos - at, why}); };
    size_t length = 0, start = at;
    uint32_t crc = 0;
    std::string frame_fault;
    // The second test keeps the unsigned feed - start below from wrapping around.
    if (!ReadHeader(text, start, length, crc) || start > feed) {
      frame_fault = "it does not start with LENGTH and CRC32";
    } else if (length != feed - start) {
      frame_fault = "its LENGTH " + std::to_string(length) + " is not the " +
                    std::to_string(feed - start) + " bytes it holds";
    } else if (Crc32(text.substr(start, length)) != crc) {
      frame_fault = "its checksum fails";
    }
    if (!frame_fault.empty()) {
      // What a kill (or a lost write of the last append) leaves.
      if (last) {
        out.torn = true;
      } else {
        skip(frame_fault);
      }
      continue;
    }
    // The frame is whole: whatever is wrong from here on was written so.
    auto record = ParseMessage(text.substr(start, length), kMaxRecordDepth);
    if (!record.ok()) {
      skip(record.status().message());
      continue;
    }
    if (!record->is_object()) {
      skip("it is not a JSON object");
      continue;
    }
    if (header_slot) {
      const std::string fault = HeaderFault(*record);
      if (!fault.empty()) {
        skip(fault);
        continue;
      }
      out.has_header = true;
      out.serial = (*record)["serial"].get<long long>();
      out.lineage = record->value("lineage", std::string());
      continue;
    }
    out.records.push_back(std::move(*record));
    out.offsets.push_back(at);
  }
  return out;
}

// Entries are parsed before the state is touched, so a record that fails leaves it unchanged.
// Replay order matters, as later records win: begin_create, put and remove of one address leave
// neither a resource nor a creation in flight.
Status ApplyJournalRecord(const Json& record, State& state) {
  if (record.contains("put")) {
    auto r = ParseResourceEntry(record["put"]);
    if (!r.ok()) return r.status();
    // A stored resource settles the creation begun for its address.
    state.creates_in_flight.erase(r->address);
    // Copied out first, because the address lives inside the object that the next line moves from.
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

// What the journal beside a state makes of the state file.
struct Replay {
  State state;
  bool journal = false;  // a journal is there
  // Cleared only at the end of Replayed, so each earlier successful return means there is nothing
  // to fold.
  bool nothing = true;   // it holds nothing the file lacks
  // With the header damaged, neither serial nor lineage could be compared with the state.
  bool header_unread = false;
  bool torn = false;
  // Records applied, the header not counted.
  size_t folded = 0;
  std::vector<SkippedRecord> skipped;  // by offset
  std::string text;                    // the journal's
};

// Counts line feeds, so a torn tail without one is not taken for a record.
size_t LinesFrom(const std::string& text, size_t offset) {
  return static_cast<size_t>(
      std::count(text.begin() + static_cast<long>(offset), text.end(), '\n'));
}

std::string RecoverCommand(const std::string& state_path) {
  return "cairn-lite state recover --from-journal --state " + Printable(state_path);
}

// Needs at least one skipped record, and the list sorted by offset so that the front is the
// earliest damage.
Status Damaged(const std::string& state_path, const Replay& r, const std::string& copy) {
  const std::string journal = JournalPath(state_path);
  const SkippedRecord& first = r.skipped.front();
  const size_t after = LinesFrom(r.text, first.offset + first.bytes);
  std::string message =
      Printable(journal) + " is damaged before its last record: the record at byte " +
      std::to_string(first.offset) + " cannot be read (" + first.why + "), and " +
      std::to_string(after) + (after == 1 ? " record follows" : " records follow") + " it (bytes " +
      std::to_string(first.offset + first.bytes) + " to " + std::to_string(r.text.size()) + ")";
  if (r.skipped.size() > 1) {
    message += "; " + std::to_string(r.skipped.size() - 1) + " more cannot be read (at byte";
    // Lists up to five offsets after the first: with 8 skipped records the message says 7 more,
    // names five and ends in "...".
    for (size_t i = 1; i < r.skipped.size() && i <= 5; ++i) {
      message += (i == 1 ? " " : ", ") + std::to_string(r.skipped[i].offset);
    }
    message += r.skipped.size() > 6 ? ", ...)" : ")";
  }
  message += ". Nothing was folded: the journal is kept";
  if (!copy.empty()) message += ", with a copy in " + Printable(copy);
  message += ". Fold the records that can be read, listing those skipped, with: " +
             RecoverCommand(state_path);
  return Status::Error(message, common::ErrorKind::kInvalidArgument);
}

// Reads the file and the journal; with `tolerant`, damaged records are
// skipped, else the first makes an error. Neither file changes.
common::StatusOr<Replay> Replayed(const std::string& state_path, bool tolerant) {
  Replay r;
  auto state = LoadState(state_path);
  if (!state.ok()) return state.status();
  r.state = std::move(*state);
  const std::string journal = JournalPath(state_path);
  if (FileIsMissing(journal)) return r;
  r.journal = true;
  auto text = ReadWholeFile(journal);
  if (!text.ok()) return Status::Error("cannot read the journal: " + text.status().message());
  r.text = std::move(*text);
  JournalContents contents = ParseJournal(r.text);
  r.torn = contents.torn;
  r.skipped = std::move(contents.damaged);
  // Only a torn first append: nothing was ever made durable.
  if (!contents.has_header && r.skipped.empty()) return r;
  if (contents.has_header) {
    // Lineages are compared only when both sides have one, so a state or journal without it is let
    // through.
    if (!contents.lineage.empty() && !r.state.lineage.empty() &&
        contents.lineage != r.state.lineage) {
      return Status::Error(Printable(journal) + " belongs to another state (lineage " +
                               Printable(contents.lineage) + ") than " + Printable(state_path) +
                               " (lineage " + Printable(r.state.lineage) +
                               "); nothing was folded: move one of them away",
                           common::ErrorKind::kInvalidArgument);
    }
    // Folded already: the run died between writing the file and removing
    // the journal.
    if (r.state.serial > contents.serial) {
      // Damage no longer matters in a journal the state has moved past, such as one for serial 7
      // beside a state at 8. Emptying the list lets FoldLeftoverJournal remove it instead of
      // refusing.
      r.skipped.clear();
      return r;
    }
    // The changes were recorded on top of a newer state than this one, so applying them here would
    // mix two histories.
    if (r.state.serial < contents.serial) {
      return Status::Error(journal + " continues serial " + std::to_string(contents.serial) +
                               " of the state, but " + state_path + " is at serial " +
                               std::to_string(r.state.serial) +
                               " (was the state file replaced?); move one of them away",
                           common::ErrorKind::kInvalidArgument);
    }
    if (r.state.lineage.empty()) r.state.lineage = contents.lineage;
  } else {
    // The records are still applied, without a serial check. The damaged header is among the
    // skipped, so strict reading and FoldLeftoverJournal both refuse, and only RecoverFromJournal
    // goes on.
    r.header_unread = true;
  }
  for (size_t i = 0; i < contents.records.size(); ++i) {
    // A record that cannot be applied joins the skipped ones and the rest still go in.
    Status s = ApplyJournalRecord(contents.records[i], r.state);
    if (s.ok()) {
      ++r.folded;
      continue;
    }
    const size_t at = contents.offsets[i];
    // The line feed is there, since ParseJournal keeps only lines that end in one. It counts
    // towards the size: a record at byte 40 with its line feed at 75 takes 36 bytes.
    const size_t next = r.text.find('\n', at);
    r.skipped.push_back({at, next - at + 1, s.message()});
  }
  // Records that failed to apply were appended after those that failed to parse, so the order has
  // to be restored for Damaged.
  std::sort(r.skipped.begin(), r.skipped.end(),
            [](const SkippedRecord& a, const SkippedRecord& b) { return a.offset < b.offset; });
  if (!tolerant && !r.skipped.empty()) return Damaged(state_path, r, "");
  // What replaces the file must read back as a state.
  auto again = ParseState(r.state.ToJson().dump(2, ' ', false, Json::error_handler_t::replace),
                          journal + " folded into " + state_path);
  if (!again.ok()) {
    return Status::Error(again.status().message() + "; nothing was folded: the journal is kept",
                         common::ErrorKind::kInvalidArgument);
  }
  r.nothing = false;
  return r;
}

std::string DamagedCopyPath(const std::string& state_path) {
  return JournalPath(state_path) + ".damaged";
}

// Copies the journal aside (once per content) before anything may remove it.
common::StatusOr<std::string> CopyJournal(const std::string& state_path, const std::string& text) {
  const std::string copy = DamagedCopyPath(state_path);
  auto existing = ReadWholeFile(copy);
  // Repeated refusals of the same journal leave the copy alone. A copy that differs or cannot be
  // read is replaced, so it holds the latest journal only.
  if (existing.ok() && *existing == text) return copy;
  Status s = WriteFileAtomically(copy, text);
  if (!s.ok()) return s;
  return copy;
}

}  // namespace

// Replays tolerantly although it refuses damage, because a strict replay returns only an error and
// the journal's text is needed here for the copy. The skipped list is tested before anything is
// removed or saved. If the copy fails, the damage is still what gets reported, without naming a
// copy.
Status FoldLeftoverJournal(const std::string& state_path) {
  const std::string journal = JournalPath(state_path);
  if (FileIsMissing(journal)) return Status();
  auto replay = Replayed(state_path, true);
  if (!replay.ok()) return replay.status();
  if (!replay->skipped.empty()) {
    auto copy = CopyJournal(state_path, replay->text);
    return Damaged(state_path, *replay, copy.ok() ? *copy : "");
  }
  if (replay->nothing) return RemoveJournal(state_path);
  // Saving writes the whole file and removes the journal.
  return StateStore(state_path, std::move(replay->state)).Save();
}

// Changes nothing on disk. A torn tail is no error here: the records before it are applied and the
// tail is dropped.
common::StatusOr<State> LoadStateWithJournal(const std::string& state_path) {
  auto replay = Replayed(state_path, false);
  if (!replay.ok()) return replay.status();
  return std::move(replay->state);
}

// Without the lock the journal is applied in memory only. With it, the journal is folded into the
// file first, so a plain load then sees everything.
common::StatusOr<State> OpenState(const std::string& state_path, const StateLock* held) {
  if (held == nullptr) return LoadStateWithJournal(state_path);
  Status folded = FoldLeftoverJournal(state_path);
  if (!folded.ok()) return folded;
  return LoadState(state_path);
}

// Works in an order that keeps the old data: the journal is copied, the prior state backed up, and
// only then is the state saved. A failure at either of the first two steps returns before the
// state or the journal changes.
common::StatusOr<JournalRecovery> RecoverFromJournal(const std::string& state_path,
                                                     const StateLock& /*held*/) {
  JournalRecovery out;
  out.journal = JournalPath(state_path);
  if (FileIsMissing(out.journal)) return out;
  out.found = true;
  auto replay = Replayed(state_path, true);
  if (!replay.ok()) return replay.status();
  out.folded = replay->folded;
  out.torn = replay->torn;
  out.header_unread = replay->header_unread;
  out.skipped = replay->skipped;
  // Made even when no record was skipped, since both ways on from here end with the journal gone.
  auto copy = CopyJournal(state_path, replay->text);
  if (!copy.ok()) return copy.status();
  out.copy = *copy;
  // Also taken when the journal holds nothing but a torn first append; the state file is left as
  // it is.
  if (replay->nothing) {
    out.already_folded = true;
    out.serial = replay->state.serial;
    Status removed = RemoveJournal(state_path);
    if (!removed.ok()) return removed;
    return out;
  }
  // With no state file there is nothing to back up, and the backup path stays empty in the result.
  if (!FileIsMissing(state_path)) {
    auto prior = ReadWholeFile(state_path);
    if (!prior.ok()) return prior.status();
    out.backup = state_path + ".backup";
    Status s = WriteFileAtomically(out.backup, *prior);
    if (!s.ok()) return s;
  }
  // Read before the next line moves the state away.
  out.serial = replay->state.serial + 1;
  Status saved = StateStore(state_path, std::move(replay->state)).Save();
  if (!saved.ok()) return saved;
  return out;
}

}  // namespace cairn_lite
