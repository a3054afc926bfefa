#include "state/state_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "protocol/protocol.h"
#include "state/private_files.h"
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

// `value` as it sits inside the file's top-level array: indented by four.
std::string Indented(const Json& value) {
  std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out = "    ";
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

template <typename Pieces>
void AppendArray(std::string& out, const char* name, const Pieces& pieces) {
  out += "  \"";
  out += name;
  out += "\": [";
  bool first = true;
  for (const auto& p : pieces) {
    out += first ? "\n" : ",\n";
    out += *p;
    first = false;
  }
  out += first ? "]" : "\n  ]";
}

std::string FileText(long long serial, const std::string& lineage,
                     const std::vector<std::shared_ptr<const std::string>>& in_flight,
                     const std::vector<std::shared_ptr<const std::string>>& resources,
                     const Json& outputs) {
  size_t size = 128;
  for (const auto& r : resources) size += r->size() + 2;
  std::string out;
  out.reserve(size);
  out += "{\n  \"format_version\": 1,\n  \"serial\": " + std::to_string(serial) + ",\n";
  out += "  \"lineage\": " + Json(lineage).dump() + ",\n";
  if (!in_flight.empty()) {
    AppendArray(out, "creates_in_flight", in_flight);
    out += ",\n";
  }
  AppendArray(out, "resources", resources);
  if (outputs.is_object() && !outputs.empty()) {
    out += ",\n  \"outputs\": ";
    for (char c : outputs.dump(2, ' ', false, Json::error_handler_t::replace)) {
      out += c;
      if (c == '\n') out += "  ";
    }
  }
  out += "\n}\n";
  return out;
}

}  // namespace

std::string NewLineage() {
  unsigned char bits[16] = {};
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // Without the kernel's generator the id is still unique enough to
      // tell two states apart.
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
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

bool IsDataAddress(const std::string& address) {
  return address.rfind("data.", 0) == 0 && address.find('.', 5) != std::string::npos;
}

Json StateResource::ToJson() const {
  if (IsData()) {
    return {{"address", address}, {"mode", mode}, {"type", type},
            {"name", name},       {"id", id},     {"attributes", attributes}};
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

Json State::ToJson() const {
  Json list = Json::array();
  for (const auto& [address, r] : resources) list.push_back(r.ToJson());
  Json out{{"format_version", 1}, {"serial", serial}, {"resources", list}};
  if (!lineage.empty()) out["lineage"] = lineage;
  if (!creates_in_flight.empty()) {
    Json creates = Json::array();
    for (const auto& [address, c] : creates_in_flight) creates.push_back(c.ToJson());
    out["creates_in_flight"] = creates;
  }
  if (outputs.is_object() && !outputs.empty()) out["outputs"] = outputs;
  return out;
}

common::StatusOr<State> ParseState(const std::string& text, const std::string& label) {
  auto parsed = ParseJsonText(text, label);
  if (!parsed.ok()) return parsed.status();
  const Json& j = *parsed;
  auto bad = [&](const std::string& why) {
    return Status::Error(label + ": not a valid state file: " + why,
                         common::ErrorKind::kInvalidArgument);
  };
  if (!j.is_object()) return bad("not an object");
  if (!j.contains("format_version") || j["format_version"] != 1) {
    return bad("format_version must be 1");
  }
  State state;
  if (j.contains("serial")) {
    if (!j["serial"].is_number_integer()) return bad("serial must be an integer");
    state.serial = j["serial"].get<long long>();
  }
  if (j.contains("lineage")) {
    if (!j["lineage"].is_string()) return bad("lineage must be a text");
    state.lineage = j["lineage"].get<std::string>();
  }
  if (!j.contains("resources") || !j["resources"].is_array()) return bad("no resources array");
  for (const auto& r : j["resources"]) {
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
    if (r.contains("mode")) {
      if (r["mode"] != "data" && r["mode"] != "managed")
        return bad("mode of " + Printable(res.address));
      if (r["mode"] == "data") res.mode = "data";
    }
    if (res.address != (res.IsData() ? "data." : "") + res.type + "." + res.name) {
      return bad("resource " + Printable(res.address) + " is recorded with type " +
                 Quote(res.type) + " and name " + Quote(res.name) +
                 ", which make a different address");
    }
    if (r.contains("attributes") && r["attributes"].is_object()) res.attributes = r["attributes"];
    if (r.contains("depends_on") && r["depends_on"].is_array()) {
      for (const auto& d : r["depends_on"]) {
        if (d.is_string()) res.depends_on.push_back(d.get<std::string>());
      }
    }
    if (text.size() > protocol::kMaxMessageBytes - 4096) {
      size_t size = r.dump(-1, ' ', false, Json::error_handler_t::replace).size();
      if (size > protocol::kMaxMessageBytes - 4096) {
        return Status::Error(label + ": resource " + Printable(res.address) + " holds " +
                                 std::to_string(size) +
                                 " bytes of values; the plug-in accepts messages of at most " +
                                 std::to_string(protocol::kMaxMessageBytes) + " bytes",
                             common::ErrorKind::kInvalidArgument);
      }
    }
    if (state.resources.count(res.address)) {
      return bad("duplicate address " + Printable(res.address));
    }
    state.resources.emplace(res.address, std::move(res));
  }
  if (j.contains("outputs") && !j["outputs"].is_null()) {
    if (!j["outputs"].is_object()) return bad("outputs must be an object");
    state.outputs = j["outputs"];
  }
  if (j.contains("creates_in_flight")) {
    if (!j["creates_in_flight"].is_array()) return bad("creates_in_flight must be an array");
    for (const auto& c : j["creates_in_flight"]) {
      if (!c.is_object() || !c.contains("address") || !c["address"].is_string() ||
          !c.contains("type") || !c["type"].is_string() || !c.contains("name") ||
          !c["name"].is_string()) {
        return bad("a create in flight lacks address, type or name");
      }
      CreateInFlight in_flight{c["address"].get<std::string>(), c["type"].get<std::string>(),
                               c["name"].get<std::string>(), c.value("started_at", "")};
      if (in_flight.address != in_flight.type + "." + in_flight.name) {
        return bad("address " + Printable(in_flight.address));
      }
      state.creates_in_flight[in_flight.address] = std::move(in_flight);
    }
  }
  return state;
}

common::StatusOr<State> LoadState(const std::string& path) {
  if (FileIsMissing(path)) return State{};
  auto text = ReadWholeFile(path);
  if (!text.ok()) return Status::Error("cannot load the state: " + text.status().message());
  return ParseState(*text, path);
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string dir = DirectoryOf(path);
  Status shared = CheckDirectoryIsNotShared(dir);
  if (!shared.ok()) return shared;
  // A name nobody can guess, created afresh: a file or link planted there
  // beforehand is never written through.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
    tmp = TemporaryPath(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Status::Error("cannot write " + tmp + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Status::Error("cannot write " + tmp + ": " + std::strerror(err));
    }
    off += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot write " + tmp + ": " + std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Status::Error("cannot replace " + path + ": " + std::strerror(err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status();
}

StateStore::StateStore(std::string path, State state)
    : path_(std::move(path)), state_(std::move(state)) {
  if (state_.lineage.empty()) state_.lineage = NewLineage();
  for (const auto& [address, r] : state_.resources) {
    texts_[address] = std::make_shared<const std::string>(Indented(r.ToJson()));
  }
}

std::optional<StateResource> StateStore::Find(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = state_.resources.find(address);
  if (it == state_.resources.end()) return std::nullopt;
  return it->second;
}

State StateStore::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_;
}

long long StateStore::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

Status StateStore::Record(const std::string& address, const std::string& type,
                          const std::string& name, const Json& protocol_state,
                          const std::vector<std::string>& depends_on) {
  std::optional<StateResource> r;
  Text text;
  if (protocol_state.is_object()) {
    r.emplace();
    r->address = address;
    r->type = type;
    r->name = name;
    if (protocol_state.contains("id") && protocol_state["id"].is_string()) {
      r->id = protocol_state["id"].get<std::string>();
    }
    if (protocol_state.contains("attributes") && protocol_state["attributes"].is_object()) {
      r->attributes = protocol_state["attributes"];
    }
    r->depends_on = depends_on;
    if (IsDataAddress(address)) r->mode = "data";
    // Encoded before taking the lock: the part of a write that grows with
    // the resource stays out of everyone else's way.
    text = std::make_shared<const std::string>(Indented(r->ToJson()));
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (r) {
    state_.resources[address] = std::move(*r);
    texts_[address] = std::move(text);
  } else {
    state_.resources.erase(address);
    texts_.erase(address);
  }
  state_.creates_in_flight.erase(address);
  return CommitLocked(lock);
}

Status StateStore::BeginCreate(const std::string& address, const std::string& type,
                               const std::string& name) {
  std::unique_lock<std::mutex> lock(mu_);
  state_.creates_in_flight[address] = CreateInFlight{address, type, name, NowUtc()};
  return CommitLocked(lock);
}

Status StateStore::ForgetCreatesInFlight() {
  std::unique_lock<std::mutex> lock(mu_);
  state_.creates_in_flight.clear();
  return CommitLocked(lock);
}

Status StateStore::SetOutputs(const Json& outputs) {
  std::unique_lock<std::mutex> lock(mu_);
  state_.outputs = outputs;
  return CommitLocked(lock);
}

Status StateStore::Save() {
  std::unique_lock<std::mutex> lock(mu_);
  return CommitLocked(lock);
}

Status StateStore::CommitLocked(std::unique_lock<std::mutex>& lock) {
  const uint64_t mine = ++version_;
  while (durable_ < mine) {
    if (failed_up_to_ >= mine) return failure_;
    if (writing_) {
      written_.wait(lock);
      continue;
    }
    writing_ = true;
    const uint64_t covered = version_;
    const long long serial = state_.serial + 1;
    std::vector<Text> resources, in_flight;
    resources.reserve(texts_.size());
    for (const auto& [address, text] : texts_) resources.push_back(text);
    for (const auto& [address, c] : state_.creates_in_flight) {
      in_flight.push_back(std::make_shared<const std::string>(Indented(c.ToJson())));
    }
    lock.unlock();
    const Json outputs = state_.outputs;
    Status s =
        WriteFileAtomically(path_, FileText(serial, state_.lineage, in_flight, resources, outputs));
    lock.lock();
    writing_ = false;
    if (s.ok()) {
      durable_ = covered;
      state_.serial = serial;
      ++writes_;
    } else {
      failed_up_to_ = covered;
      failure_ = s;
    }
    written_.notify_all();
  }
  return Status();
}

}  // namespace cairn_lite
