/*
 * Parses state files into a State and makes a run's changes durable while several threads record
 * them. StateStore keeps each resource as compact JSON text; a change updates memory under `mu_`,
 * queues a journal line and waits in CommitLocked until it is on disk. One of the waiting threads
 * writes for all of them, either adding the queued lines to the journal (Append) or replacing the
 * whole file and removing the journal (Fold). A journal left by an earlier run has to be folded
 * before a store starts writing, because Append deletes one it finds.
 */
#include "state/state_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>

#include "protocol/protocol.h"
#include "state/private_files.h"
#include "state/state_journal.h"
#include "text/address.h"
#include "text/display_text.h"

namespace cairn_lite {

using common::Status;

namespace {

std::string NowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A resource's text as the store keeps it: compact, a third of the file's
// indented form; it is indented as it is written.
std::string Kept(const Json& value) {
  // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would throw
  // in the middle of a recording.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The file: format_version and serial first, the other members of the
// state, then the resources, each its kept text (marked to be indented), in
// pieces that are written one after another: the whole text is never held
// at once.
std::vector<FilePiece> FilePieces(const Json& members,
                                  const std::vector<std::shared_ptr<const std::string>>& resources,
                                  std::string& out, std::string& tail) {
  out += "{\n  \"format_version\": 1,\n  \"serial\": " + members.value("serial", Json(0)).dump() +
         ",\n";
  for (const auto& [key, value] : members.items()) {
    if (key == "format_version" || key == "serial") continue;
    out += "  " + Json(key).dump() + ": ";
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    // The value sits one level deep, so each of its line breaks needs two more spaces. Line breaks
    // inside strings are escaped by dump, so only layout is touched.
    for (char c : text) {
      out += c;
      if (c == '\n') out += "  ";
    }
    out += ",\n";
  }
  out += "  \"resources\": [";
  std::vector<FilePiece> pieces;
  // A separator and a text per resource, plus head and tail: 3 resources make 8 pieces.
  pieces.reserve(2 * resources.size() + 2);
  pieces.push_back({out, false});
  bool first = true;
  for (const auto& r : resources) {
    pieces.push_back({first ? "\n" : ",\n", false});
    pieces.push_back({*r, true});
    first = false;
  }
  // The head ends in `[`, so an empty state closes on the same line as `"resources": []`.
  tail = first ? "]\n}\n" : "\n  ]\n}\n";
  pieces.push_back({tail, false});
  return pieces;
}

}  // namespace

// Sixteen bytes give an id of 32 hex digits.
std::string NewLineage() {
  unsigned char bits[16] = {};
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
  // continues from `got`.
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // Without the kernel's generator the id is still unique enough to
      // tell two states apart.
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      // Starts at `got`, so random bytes already received are kept.
      for (std::size_t i = got; i < sizeof bits; ++i) {
        bits[i] = static_cast<unsigned char>((now >> (8 * (i % 8))) ^ (::getpid() >> (i % 4)));
      }
      break;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bits) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// An address that does not parse counts as not data.
bool IsDataAddress(const std::string& address) {
  const auto parsed = Address::Parse(address);
  return parsed && parsed->IsData();
}

StateResource RecordedResource(const std::string& address, const std::string& type,
                               const std::string& name, const Json& protocol_state,
                               const std::vector<std::string>& depends_on) {
  StateResource r;
  r.address = address;
  r.type = type;
  r.name = name;
  // An id that is missing or not a string leaves `id` at its default instead of failing the
  // recording; attributes that are not an object are treated the same way.
  if (protocol_state.contains("id") && protocol_state["id"].is_string()) {
    r.id = protocol_state["id"].get<std::string>();
  }
  if (protocol_state.contains("attributes") && protocol_state["attributes"].is_object()) {
    r.attributes = protocol_state["attributes"];
  }
  r.depends_on = depends_on;
  // The mode follows from the address alone; callers do not pass it.
  if (IsDataAddress(address)) r.mode = ResourceMode::kData;
  return r;
}

CompactJson StateResource::ProtocolStateText() const {
  // Keys in the order dump sorts them, so the text is the one the value has.
  std::string text = R"({"attributes":)";
  text += attributes.text();
  text += R"(,"id":)";
  text += Json(id).dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '}';
  return CompactJson::FromCompactText(text);
}

Json StateResource::ToJson() const {
  // A data entry names its mode and has no depends_on. Other entries leave the mode out, and
  // ParseResourceEntry then keeps the default.
  if (IsData()) {
    return {{"address", address}, {"mode", ModeText(mode)},  {"type", type}, {"name", name},
            {"id", id},           {"attributes", attributes}};
  }
  return {{"address", address},
          {"type", type},
          {"name", name},
          {"id", id},
          {"attributes", attributes},
          {"depends_on", depends_on}};
}

Json CreateInFlight::ToJson() const {
  return {{"address", address}, {"type", type}, {"name", name}, {"started_at", started_at}};
}

// Everything but the resources, which ToJson adds as values and Fold as kept texts. Empty members
// are left out, so a file without creates in flight has no such key.
Json State::MembersJson() const {
  Json out{{"format_version", 1}, {"serial", serial}};
  if (!lineage.empty()) out["lineage"] = lineage;
  if (!creates_in_flight.empty()) {
    Json creates = Json::array();
    for (const auto& [address, c] : creates_in_flight) creates.push_back(c.ToJson());
    out["creates_in_flight"] = creates;
  }
  if (outputs.is_object() && !outputs.empty()) out["outputs"] = outputs;
  return out;
}

Json State::ToJson() const {
  Json out = MembersJson();
  Json& list = out["resources"] = Json::array();
  for (const auto& [address, r] : resources) list.push_back(r.ToJson());
  return out;
}

namespace {

Status NotAState(const std::string& label, const std::string& why) {
  return Status::Error(label + ": not a valid state file: " + why,
                       common::ErrorKind::kInvalidArgument);
}

}  // namespace

// Serves both the state file and the store's own texts, so its errors carry no file name;
// ParseState adds the label.
common::StatusOr<StateResource> ParseResourceEntry(const Json& r) {
  auto bad = [](const std::string& why) {
    return Status::Error(why, common::ErrorKind::kInvalidArgument);
  };
  if (!r.is_object() || !r.contains("address") || !r["address"].is_string() ||
      !r.contains("type") || !r["type"].is_string() || !r.contains("name") ||
      !r["name"].is_string() || !r.contains("id") || !r["id"].is_string()) {
    return bad("a resource lacks address, type, name or id");
  }
  StateResource res;
  res.address = r["address"].get<std::string>();
  res.type = r["type"].get<std::string>();
  res.name = r["name"].get<std::string>();
  res.id = r["id"].get<std::string>();
  // A missing mode is fine, but one that is not a known text is refused rather than taken for the
  // default.
  if (r.contains("mode")) {
    const auto mode =
        r["mode"].is_string() ? ParseMode(r["mode"].get<std::string>()) : std::nullopt;
    if (!mode) return bad("mode of " + Printable(res.address));
    res.mode = *mode;
  }
  // An instance's address carries its key after TYPE.NAME.
  const auto parsed = Address::Parse(res.address);
  // Address, type and name must agree. TYPE.NAME[KEY] is accepted when its parsed parts equal the
  // recorded ones; an address without a key must equal the text built from mode, type and name.
  const bool keyed = parsed && parsed->HasKey() && parsed->mode == res.mode &&
                     parsed->type == res.type && parsed->name == res.name;
  if (!keyed && res.address != AddressText(res.mode, res.type, res.name)) {
    return bad("resource " + Printable(res.address) + " is recorded with type " + Quote(res.type) +
               " and name " + Quote(res.name) + ", which make a different address");
  }
  // These two are read leniently: a value of the wrong kind is passed over, as is a dependency
  // that is not a string.
  if (r.contains("attributes") && r["attributes"].is_object()) res.attributes = r["attributes"];
  if (r.contains("depends_on") && r["depends_on"].is_array()) {
    for (const auto& d : r["depends_on"]) {
      if (d.is_string()) res.depends_on.push_back(d.get<std::string>());
    }
  }
  return res;
}

common::StatusOr<CreateInFlight> ParseCreateInFlight(const Json& c) {
  if (!c.is_object() || !c.contains("address") || !c["address"].is_string() ||
      !c.contains("type") || !c["type"].is_string() || !c.contains("name") ||
      !c["name"].is_string()) {
    return Status::Error("a create in flight lacks address, type or name",
                         common::ErrorKind::kInvalidArgument);
  }
  CreateInFlight in_flight{c["address"].get<std::string>(), c["type"].get<std::string>(),
                           c["name"].get<std::string>(), c.value("started_at", "")};
  // The same agreement as for resources, except that a data address is refused: a create in flight
  // is always of a managed resource.
  const auto parsed = Address::Parse(in_flight.address);
  const bool keyed = parsed && parsed->HasKey() && !parsed->IsData() &&
                     parsed->type == in_flight.type && parsed->name == in_flight.name;
  if (!keyed &&
      in_flight.address != AddressText(ResourceMode::kManaged, in_flight.type, in_flight.name)) {
    return Status::Error("address " + Printable(in_flight.address),
                         common::ErrorKind::kInvalidArgument);
  }
  return in_flight;
}

// `label` names the source in error messages. The first problem ends the parse, and no partly
// filled state is returned.
common::StatusOr<State> ParseState(const std::string& text, const std::string& label) {
  auto parsed = ParseJsonText(text, label);
  if (!parsed.ok()) return parsed.status();
  const Json& j = *parsed;
  auto bad = [&](const std::string& why) { return NotAState(label, why); };
  if (!j.is_object()) return bad("not an object");
  if (!j.contains("format_version") || j["format_version"] != 1) {
    return bad("format_version must be 1");
  }
  State state;
  if (j.contains("serial")) {
    if (!j["serial"].is_number_integer()) return bad("serial must be an integer");
    state.serial = j["serial"].get<long long>();
  }
  // A file without a lineage leaves it empty here; the StateStore constructor then makes one.
  if (j.contains("lineage")) {
    if (!j["lineage"].is_string()) return bad("lineage must be a text");
    state.lineage = j["lineage"].get<std::string>();
  }
  if (!j.contains("resources") || !j["resources"].is_array()) return bad("no resources array");
  for (const auto& r : j["resources"]) {
    auto res = ParseResourceEntry(r);
    if (!res.ok()) return bad(res.status().message());
    // Measuring means dumping the resource again, so it is done only when the whole text is over
    // the limit. The limit stays 4096 bytes below the largest message.
    if (text.size() > protocol::kMaxMessageBytes - 4096) {
      size_t size = r.dump(-1, ' ', false, Json::error_handler_t::replace).size();
      if (size > protocol::kMaxMessageBytes - 4096) {
        return Status::Error(label + ": resource " + Printable(res->address) + " holds " +
                                 std::to_string(size) +
                                 " bytes of values; the plug-in accepts messages of at most " +
                                 std::to_string(protocol::kMaxMessageBytes) + " bytes",
                             common::ErrorKind::kInvalidArgument);
      }
    }
    // Without this check emplace would silently keep the first of two entries with the same
    // address.
    if (state.resources.count(res->address)) {
      return bad("duplicate address " + Printable(res->address));
    }
    const std::string address = res->address;
    state.resources.emplace(address, std::move(*res));
  }
  // A null `outputs` counts as absent.
  if (j.contains("outputs") && !j["outputs"].is_null()) {
    if (!j["outputs"].is_object()) return bad("outputs must be an object");
    state.outputs = j["outputs"];
  }
  if (j.contains("creates_in_flight")) {
    if (!j["creates_in_flight"].is_array()) return bad("creates_in_flight must be an array");
    for (const auto& c : j["creates_in_flight"]) {
      auto in_flight = ParseCreateInFlight(c);
      if (!in_flight.ok()) return bad(in_flight.status().message());
      const std::string address = in_flight->address;
      // Unlike resources, a repeated address is not an error here: the last entry wins.
      state.creates_in_flight[address] = std::move(*in_flight);
    }
  }
  return state;
}

common::StatusOr<State> LoadState(const std::string& path) {
  // No file means an empty state, as before a first run, while a failed read is an error. The
  // journal is not looked at here.
  if (FileIsMissing(path)) return State{};
  auto text = ReadWholeFile(path);
  if (!text.ok()) return Status::Error("cannot load the state: " + text.status().message());
  return ParseState(*text, path);
}

// Expects compact JSON and lays it out with two spaces a level, shifted by `base`. With base 4,
// `{"a":[1]}` becomes `{` after 4 spaces, `"a": [` after 6, `1` after 8, `]` after 6 and `}` after
// 4. No line break follows the last character.
void AppendIndented(std::string_view compact, std::size_t base, std::string& out) {
  std::size_t depth = 0;
  const auto line = [&] {
    out += '\n';
    out.append(base + 2 * depth, ' ');
  };
  out.append(base, ' ');
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // A string goes over whole, its escapes included.
        std::size_t end = i + 1;
        while (end < compact.size() && compact[end] != '"') end += compact[end] == '\\' ? 2 : 1;
        // In a string that is never closed `end` can run past the text; it is pulled back to the
        // last byte.
        end = std::min(end, compact.size() - 1);
        out.append(compact.substr(i, end - i + 1));
        i = end;
        break;
      }
      case '{':
      case '[':
        // An empty object or array stays on one line, and `++i` consumes its closing bracket.
        if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
          out += c;
          out += compact[++i];
          break;
        }
        out += c;
        ++depth;
        line();
        break;
      case '}':
      case ']':
        // `depth` is unsigned, so a closing bracket too many would otherwise wrap it to a huge
        // indent.
        if (depth > 0) --depth;
        line();
        out += c;
        break;
      case ',':
        out += ',';
        line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  return WriteFileAtomically(path, std::vector<FilePiece>{{text, false}});
}

Status WriteFileAtomically(const std::string& path, const std::vector<FilePiece>& pieces,
                           std::size_t* written) {
  // Counts bytes as they are produced, so after a failure it may hold part of the size.
  if (written) *written = 0;
  const std::string dir = DirectoryOf(path);
  Status shared = CheckDirectoryIsNotShared(dir);
  if (!shared.ok()) return shared;
  // A name nobody can guess, created afresh: a file or link planted there
  // beforehand is never written through.
  std::string tmp;
  int fd = -1;
  // Only a name that is already taken is worth another try; any other error would come back.
  for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
    tmp = TemporaryPath(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Status::Error("cannot write " + tmp + ": " + std::strerror(errno));
  // Small pieces are gathered into writes of a buffer's size.
  constexpr size_t kBuffer = size_t{1} << 16;
  std::string buffer;
  buffer.reserve(kBuffer);
  // Writes the buffer out, going on after short or interrupted writes. On failure it closes and
  // removes the temporary file itself, so callers just return. `errno` is saved first because
  // close and unlink may change it.
  const auto flush = [&]() -> Status {
    size_t off = 0;
    while (off < buffer.size()) {
      ssize_t w = ::write(fd, buffer.data() + off, buffer.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Status::Error("cannot write " + tmp + ": " + std::strerror(err));
      }
      off += static_cast<size_t>(w);
    }
    buffer.clear();
    return Status();
  };
  for (const FilePiece& p : pieces) {
    std::string_view piece = p.text;
    if (p.indent) {
      const std::size_t before = buffer.size();
      // An indented piece enters the buffer whole and may push it past kBuffer, hence `>=` in the
      // test below.
      AppendIndented(piece, 4, buffer);
      if (written) *written += buffer.size() - before;
      if (buffer.size() >= kBuffer) {
        if (Status s = flush(); !s.ok()) return s;
      }
      continue;
    }
    if (written) *written += piece.size();
    while (!piece.empty()) {
      // The buffer was flushed whenever it reached kBuffer, so there is room for at least one byte
      // and the subtraction cannot wrap.
      const size_t n = std::min(piece.size(), kBuffer - buffer.size());
      buffer.append(piece.substr(0, n));
      piece.remove_prefix(n);
      if (buffer.size() == kBuffer) {
        if (Status s = flush(); !s.ok()) return s;
      }
    }
  }
  if (Status s = flush(); !s.ok()) return s;
  // The data must be on disk before the rename. Otherwise a power loss could leave the final name
  // on a file with missing contents.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot write " + tmp + ": " + std::strerror(err));
  }
  // rename replaces the old file in one step, so a reader finds either the old state or the new
  // one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot replace " + path + ": " + std::strerror(err));
  }
  // The rename is a change to the directory, so the directory is synced too for it to outlast a
  // power loss.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status();
}

Status RemoveJournal(const std::string& state_path) {
  const std::string journal = JournalPath(state_path);
  if (::unlink(journal.c_str()) != 0) {
    // No journal is a success, so Fold can call this whether or not one was ever created.
    if (errno == ENOENT) return Status();
    return Status::Error("cannot remove " + journal + ": " + std::strerror(errno));
  }
  // Synced so that the removed journal does not reappear after a power loss.
  int dfd = ::open(DirectoryOf(state_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status();
}

namespace {

// A journal shorter than this is never folded before the run ends: small
// states would otherwise be written whole after every few changes.
constexpr size_t kMinJournalBytes = size_t{1} << 20;

// Goes on after short writes. A failure may leave part of a record in the file; closing `fd`
// remains the caller's job.
Status WriteAll(int fd, const std::string& text, const std::string& path) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Status::Error("cannot write " + path + ": " + std::strerror(errno));
    off += static_cast<size_t>(w);
  }
  return Status();
}

}  // namespace

StateStore::StateStore(std::string path, State state)
    : path_(std::move(path)), state_(std::move(state)) {
  // The new lineage exists only in memory until the first journal header or whole file carries it
  // out.
  if (state_.lineage.empty()) state_.lineage = NewLineage();
  // The texts are the one copy of the resources from here on.
  for (auto it = state_.resources.begin(); it != state_.resources.end();) {
    // Each resource is erased as soon as its text exists, so the full set is not held in both
    // forms at once.
    texts_[it->first] = std::make_shared<const std::string>(Kept(it->second.ToJson()));
    it = state_.resources.erase(it);
  }
}

StateStore::~StateStore() {
  // Nothing is folded here. Without a Save beforehand, journaled changes stay in the journal until
  // the state is next opened under its lock.
  if (journal_fd_ >= 0) ::close(journal_fd_);
}

namespace {

// A resource from the text the store keeps of it, which it wrote itself.
std::optional<StateResource> FromText(const std::string& text) {
  // Parsing without exceptions turns bad text into a discarded value, which ParseResourceEntry
  // refuses because it is not an object.
  Json entry = Json::parse(text, nullptr, false);
  auto r = ParseResourceEntry(entry);
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::optional<StateResource> StateStore::Find(const std::string& address) const {
  Text text;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = texts_.find(address);
    if (it == texts_.end()) return std::nullopt;
    // Only the pointer is copied under the lock. The text is const and a new recording swaps in
    // another one, so it can be parsed after the lock is released.
    text = it->second;
  }
  return FromText(*text);
}

State StateStore::Snapshot() const {
  State out;
  std::vector<Text> texts;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // `state_` has no resources of its own since the constructor. Copying it and the pointers
    // under one lock gives a view of a single moment, which may include changes not yet durable.
    out = state_;
    texts.reserve(texts_.size());
    for (const auto& [address, text] : texts_) texts.push_back(text);
  }
  for (const auto& text : texts) {
    if (auto r = FromText(*text)) out.resources.emplace(r->address, std::move(*r));
  }
  return out;
}

// Counts successful folds only; journal appends show up in bytes_written().
long long StateStore::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

long long StateStore::bytes_written() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_written_;
}

// An object for `protocol_state` stores the resource, anything else removes it. Either way the
// create in flight for the address is over. Returns once the change is on disk or its write has
// failed.
Status StateStore::Record(const std::string& address, const std::string& type,
                          const std::string& name, const Json& protocol_state,
                          const std::vector<std::string>& depends_on) {
  Text text;
  std::string line;
  if (protocol_state.is_object()) {
    // Encoded before taking the lock: the part of a write that grows with
    // the resource stays out of everyone else's way.
    Json entry = RecordedResource(address, type, name, protocol_state, depends_on).ToJson();
    // Has to come before the next line, which moves `entry` away.
    text = std::make_shared<const std::string>(Kept(entry));
    line = JournalLine(Json{{"put", std::move(entry)}});
  } else {
    line = JournalLine(RemoveRecord(address));
  }
  // The lock is held from the change in memory until CommitLocked has queued the line, so the
  // journal's order is the order of the changes.
  std::unique_lock<std::mutex> lock(mu_);
  if (text) {
    texts_[address] = std::move(text);
  } else {
    texts_.erase(address);
  }
  state_.creates_in_flight.erase(address);
  return CommitLocked(lock, std::move(line), false);
}

// Commits the batch as one, with a single sync, so its entries share one status. If an address
// occurs twice, the later entry wins both in memory and in the journal.
std::vector<Status> StateStore::RecordAll(const std::vector<Recording>& records) {
  std::vector<Text> texts(records.size());
  std::string lines;
  for (size_t i = 0; i < records.size(); ++i) {
    const Recording& r = records[i];
    if (r.protocol_state.is_object()) {
      Json entry =
          RecordedResource(r.address, r.type, r.name, r.protocol_state, r.depends_on).ToJson();
      texts[i] = std::make_shared<const std::string>(Kept(entry));
      lines += JournalLine(Json{{"put", std::move(entry)}});
    } else {
      lines += JournalLine(RemoveRecord(r.address));
    }
  }
  std::unique_lock<std::mutex> lock(mu_);
  for (size_t i = 0; i < records.size(); ++i) {
    if (texts[i]) {
      texts_[records[i].address] = std::move(texts[i]);
    } else {
      texts_.erase(records[i].address);
    }
    state_.creates_in_flight.erase(records[i].address);
  }
  // An empty batch writes nothing and returns an empty vector.
  const Status s = records.empty() ? Status() : CommitLocked(lock, std::move(lines), false);
  return std::vector<Status>(records.size(), s);
}

Status StateStore::BeginCreate(const std::string& address, const std::string& type,
                               const std::string& name) {
  CreateInFlight create{address, type, name, NowUtc()};
  // Built before `create` is moved into the map. Once this call succeeds, a run killed during the
  // create leaves a durable trace of it.
  std::string line = JournalLine(BeginCreateRecord(create));
  std::unique_lock<std::mutex> lock(mu_);
  state_.creates_in_flight[address] = std::move(create);
  return CommitLocked(lock, std::move(line), false);
}

Status StateStore::ForgetCreatesInFlight() {
  std::unique_lock<std::mutex> lock(mu_);
  state_.creates_in_flight.clear();
  return CommitLocked(lock, JournalLine(ForgetCreatesRecord()), false);
}

Status StateStore::SetOutputs(const Json& outputs) {
  std::unique_lock<std::mutex> lock(mu_);
  state_.outputs = outputs;
  // The journal holds resources only: outputs go to the file at once.
  return CommitLocked(lock, "", true);
}

// Folds even when nothing is pending, so each successful Save raises the serial.
Status StateStore::Save() {
  std::unique_lock<std::mutex> lock(mu_);
  return CommitLocked(lock, "", true);
}

// Each change gets a number and returns once `durable_` reaches it. If 8 and 9 are queued while 7
// is being written, one of their threads becomes the next writer with `covered` 9 and writes both
// lines with one sync; the other wakes, sees `durable_` at 9 and returns.
Status StateStore::CommitLocked(std::unique_lock<std::mutex>& lock, std::string line, bool fold) {
  pending_ += line;
  const uint64_t mine = ++version_;
  // A fold is requested by number, so whichever thread writes next carries it out for this one.
  if (fold) fold_up_to_ = mine;
  while (durable_ < mine) {
    // The batch that held this change has failed. The change stays in memory, but the caller gets
    // the error.
    if (failed_up_to_ >= mine) return failure_;
    if (writing_) {
      written_.wait(lock);
      continue;
    }
    writing_ = true;
    // Taken before the lock is released: changes made during the write get higher numbers and wait
    // for the next round.
    const uint64_t covered = version_;
    // The whole file is written when asked for, when the journal cannot be continued, or when the
    // journal would outgrow both 1 MiB and the last file. After a fold of 300000 bytes the bound
    // is 1048576; after one of 5000000 it is 5000000. A large state is thus not rewritten after a
    // few small changes.
    const bool whole = fold_up_to_ > durable_ || journal_broken_ ||
                       journal_bytes_ + pending_.size() > std::max(kMinJournalBytes, file_bytes_);
    Status s;
    if (whole) {
      s = Fold(lock);
    } else {
      std::string lines;
      lines.swap(pending_);
      lock.unlock();
      s = Append(lines);
      lock.lock();
    }
    writing_ = false;
    if (s.ok()) {
      durable_ = covered;
    } else {
      failed_up_to_ = covered;
      failure_ = s;
    }
    // Wakes all waiters: some are now covered, and one of the others has to become the next
    // writer.
    written_.notify_all();
  }
  return Status();
}

Status StateStore::Fold(std::unique_lock<std::mutex>& lock) {
  // The file holds every change made so far, so the journal's lines that
  // were not appended yet are not needed any more.
  pending_.clear();
  // `state_` takes the new serial only after success, so a failed fold does not use up a number.
  const long long serial = state_.serial + 1;
  // Every member but the resources, whose kept texts are joined instead.
  State header;
  header.serial = serial;
  header.lineage = state_.lineage;
  header.creates_in_flight = state_.creates_in_flight;
  header.outputs = state_.outputs;
  Json members = header.MembersJson();
  std::vector<Text> resources;
  resources.reserve(texts_.size());
  // Copies pointers, not texts, so the lock is held briefly and others can record while the file
  // is written.
  for (const auto& [address, text] : texts_) resources.push_back(text);
  // The journal is about to be removed. With the descriptor at -1, the next Append creates a new
  // one whose header names the new serial.
  const int journal_fd = std::exchange(journal_fd_, -1);
  lock.unlock();
  if (journal_fd >= 0) ::close(journal_fd);
  std::string head, tail;
  const std::vector<FilePiece> pieces = FilePieces(members, resources, head, tail);
  size_t size = 0;
  Status s = WriteFileAtomically(path_, pieces, &size);
  // Only after the new file is in place. A run killed between the two steps leaves a journal whose
  // changes the file already holds, which the next opening removes.
  if (s.ok()) s = RemoveJournal(path_);
  lock.lock();
  bytes_written_ += static_cast<long long>(size);
  if (!s.ok()) {
    // Whatever the journal holds may be behind; write whole until a fold works.
    journal_broken_ = true;
    return s;
  }
  state_.serial = serial;
  journal_bytes_ = 0;
  journal_broken_ = false;
  file_bytes_ = size;
  ++writes_;
  return Status();
}

Status StateStore::Append(const std::string& lines) {
  // Only the writer (writing_ set) gets here, so the descriptor and the
  // counters of the journal are its own until it takes the lock again.
  std::string text;
  const std::string journal = JournalPath(path_);
  bool created = false;
  // True for the first append of the store and the first after each fold.
  if (journal_fd_ < 0) {
    Status shared = CheckDirectoryIsNotShared(DirectoryOf(path_));
    if (!shared.ok()) return shared;
    // The first try may meet an old journal and unlink it; the second then creates a fresh one.
    for (int attempt = 0; attempt < 2 && journal_fd_ < 0; ++attempt) {
      journal_fd_ = ::open(journal.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
      // The lock holder folded any journal left over before this store
      // began, so one found now holds nothing the file lacks.
      if (journal_fd_ < 0 && errno == EEXIST) ::unlink(journal.c_str());
    }
    if (journal_fd_ < 0) {
      return Status::Error("cannot create " + journal + ": " + std::strerror(errno));
    }
    created = true;
    // `state_` is shared, so it is read under the lock, which ends with this block, before the
    // slow write. The serial is that of the file this journal continues.
    std::lock_guard<std::mutex> lock(mu_);
    text = JournalLine(JournalHeader(state_.serial, state_.lineage));
  }
  text += lines;
  Status s = WriteAll(journal_fd_, text, journal);
  // Commits are reported as durable on the strength of this sync, so it has to succeed first.
  if (s.ok() && ::fdatasync(journal_fd_) != 0) {
    s = Status::Error("cannot write " + journal + ": " + std::strerror(errno));
  }
  // A new journal also needs its directory entry on disk, or a power loss could take away the file
  // with its synced records. Later appends do not change the directory.
  if (s.ok() && created) {
    int dfd = ::open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  bytes_written_ += static_cast<long long>(text.size());
  if (!s.ok()) {
    // The journal may now end in part of a record, so nothing more is added to it; the next commit
    // writes the whole file from memory.
    journal_broken_ = true;
    ::close(journal_fd_);
    journal_fd_ = -1;
    return s;
  }
  // Includes the header; CommitLocked compares this total with the size that triggers a fold.
  journal_bytes_ += text.size();
  return Status();
}

}  // namespace cairn_lite
