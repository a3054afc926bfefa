// A toy plug-in speaking protocol v1 for the host's tests.
//
// Type `toy_item`: name (required), key (forces replacement), secret
// (sensitive), tags (list of string), value (optional+computed, defaults to
// name), settings (block, at most one: {label, token (sensitive)}),
// delay_ms and fail (per-resource behaviour). The store is a JSON file
// named by TOY_STORE; applies are logged with start/end times to TOY_EVENTS
// (one JSON line each); TOY_CRASH_ON_APPLY=N makes the Nth apply exit
// abruptly. Type `toy_other` has no update (every attribute forces new).
// TOY_PLANS names a file that gets one line per plan call; TOY_TIMES one
// line with start and end per read and plan; TOY_READ_DELAY_MS=NAME:MS
// slows the reads of the item named NAME (its start is logged to standard
// error, as is the pid when the plug-in starts; a slow read keeps the
// plug-in alive after its input closes); TOY_STATE_FILE
// the host's state file, whose creates in flight (with its journal's) each
// create's event lists.
// TOY_FAULT=KIND:METHOD answers METHOD badly: null_id (an error answer with
// a null id), garbage (a line that is not JSON), unknown_id (an answer to
// an id never sent), close_output (standard output closed, process alive) or
// hang (never answers). TOY_BAD_APPLY=NAME:KIND carries out the apply of the
// item named NAME, then answers it malformed: result_not_object,
// id_not_string, attributes_not_object or no_new_state. TOY_SUMMARY replaces
// the summary of the diagnostic of an item with `fail` set.
// TOY_BATCH=1 serves read_resources (without it the method is unknown, as
// to an older plug-in); TOY_BATCH_LOG names a file that gets one line per
// read_resources call, served or not ({"type","count"}), and one per
// read_resource ({"type","single":true}). TOY_READ_FAIL=NAME makes the read of
// the item named NAME answer an error of its own. A toy_item read counts 1
// request, a batch 1 + states / 50; toy_other answers count none.
// Data source `toy_lookup` finds a stored item by exactly one of `name` and
// `item_id` and reads its value, secret (sensitive) and tags; each read is an
// event with op "read_data".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/state_journal.h"

using Json = nlohmann::json;

namespace {

// Held while writing to standard output, so that answers from different request threads do not mix
// within a line.
std::mutex out_mu;
// Guards both the store file and the log files. It is not recursive and LogTo takes it, so code
// that already holds it must not log: Apply and ReadLookup log before locking, Read after
// unlocking.
std::mutex store_mu;
std::atomic<int> apply_count{0};
// Starts at 1 again in each process, which is why Apply puts the process id into the ids it makes.
std::atomic<int> next_id{1};
std::atomic<bool> configured{false};  // set by one request, read by others

// Turns an unset variable into an empty string, so callers can build a std::string from it
// directly. Unset and empty look the same to them.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Uses the wall clock, not a steady one, so that times logged by separate processes can be
// compared.
long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes out each flag even when it is false, which is what lets Plan read computed and force_new
// without first checking that they exist.
Json Attr(const char* type, bool required, bool optional, bool computed, bool force_new = false,
          bool sensitive = false) {
  return Json{{"type", type},         {"required", required},   {"optional", optional},
              {"computed", computed}, {"force_new", force_new}, {"sensitive", sensitive}};
}

Json ItemSchema() {
  Json tags = Attr("list", false, true, false);
  tags["element"] = "string";
  Json settings = Attr("list", false, true, false);
  settings["max_items"] = 1;
  settings["block"] = {{"attributes",
                        {{"label", Attr("string", false, true, false)},
                         {"token", Attr("string", false, true, false, false, true)}}},
                       {"updatable", true}};
  return {{"attributes",
           {{"name", Attr("string", true, false, false)},
            {"key", Attr("string", false, true, false, true)},
            {"secret", Attr("string", false, true, false, false, true)},
            {"tags", tags},
            {"value", Attr("string", false, true, true)},
            {"settings", settings},
            {"delay_ms", Attr("int", false, true, false)},
            {"fail", Attr("bool", false, true, false)}}},
          {"updatable", true}};
}

// name and item_id are both optional and computed: the caller gives one of them, and ReadLookup
// answers with both.
Json LookupSchema() {
  Json tags = Attr("list", false, false, true);
  tags["element"] = "string";
  return {{"attributes",
           {{"name", Attr("string", false, true, true)},
            {"item_id", Attr("string", false, true, true)},
            {"value", Attr("string", false, false, true)},
            {"secret", Attr("string", false, false, true, false, true)},
            {"tags", tags}}},
          {"updatable", false}};
}

// Also serves Plan and import_resource, which look up a type's attributes here, so a change to a
// type takes effect in the announced schema and in planning together.
Json SchemaAnswer() {
  return {{"data_sources", {{"toy_lookup", LookupSchema()}}},
          {"provider",
           {{"attributes", {{"token", Attr("string", false, true, false, false, true)}}},
            {"updatable", false}}},
          {"resources",
           {{"toy_item", ItemSchema()},
            {"toy_other",
             {{"attributes", {{"label", Attr("string", true, false, false, true)}}},
              {"updatable", false}}}}}};
}

// The store is one object from id to attributes. A missing file and one that does not parse both
// count as an empty store. Callers hold store_mu from here until any SaveStore, or two concurrent
// applies could each load the same content and one change would be lost.
Json LoadStore() {
  std::ifstream in(Env("TOY_STORE"));
  if (!in) return Json::object();
  try {
    return Json::parse(in);
  } catch (...) {
    return Json::object();
  }
}

void SaveStore(const Json& store) {
  std::string path = Env("TOY_STORE");
  if (path.empty()) return;
  // Written to a side file and renamed over the real one, so that an apply exiting abruptly on
  // another thread leaves either the old store or the new one, not half of one. The temporary
  // stream closes at the end of this statement, so the data is written out before the rename.
  std::ofstream(path + ".tmp") << store.dump();
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// Appends one line and closes the file again, so the line is there for a test to read even if the
// process dies later. Without the variable nothing is logged.
void LogTo(const char* variable, const Json& event) {
  std::string path = Env(variable);
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(store_mu);
  std::ofstream(path, std::ios::app) << event.dump() << "\n";
}

void LogEvent(const Json& event) { LogTo("TOY_EVENTS", event); }

// Addresses the host's state file lists as creates in flight right now.
Json StateInFlight() {
  Json out = Json::array();
  const char* path = Env("TOY_STATE_FILE");
  if (path == nullptr || *path == '\0') return out;
  // What the host made durable: the file and the journal beside it.
  auto state = cairn_lite::LoadStateWithJournal(path);
  // A state that cannot be loaded yields an empty list; the create itself still goes ahead.
  if (!state.ok()) return out;
  for (const auto& [address, c] : state->creates_in_flight) out.push_back(address);
  return out;
}

Json Diag(const std::string& text) {
  return Json::array({{{"severity", "error"}, {"summary", text}}});
}

// Compares whole paths: ["settings"] does not match ["settings",0,"token"]. Plan checks the first
// step separately for that reason.
bool Contains(const Json& paths, const Json& path) {
  for (const auto& p : paths) {
    if (p == path) return true;
  }
  return false;
}

// Merges configuration, prior state and unknown paths into the planned attributes, then picks the
// action from what differs, and last clears what a new object cannot know yet. It reads neither
// the store nor the provider's configuration, so Handle can call it before configure_provider.
Json Plan(const Json& params) {
  const std::string type = params.value("type", "");
  // Logged before any check, so a plan that is refused below has its line too.
  LogTo("TOY_PLANS", {{"type", type}, {"config", params.value("config", Json())}});
  if (params.value("config", Json()).is_object()) {
    const long long now = NowUs();
    LogTo("TOY_TIMES", {{"op", "plan"},
                        {"name", params["config"].value("name", Json())},
                        {"start", now},
                        {"end", now}});
  }
  const Json prior = params.value("prior_state", Json());
  const Json config = params.value("config", Json());
  const Json unknown_in = params.value("unknown", Json::array());
  // No configuration means that the resource should not exist: with a prior state that is a
  // delete, without one there is nothing to do.
  if (config.is_null()) {
    return {{"action", prior.is_null() ? "no-op" : "delete"},
            {"planned_state", nullptr},
            {"unknown", Json::array()},
            {"requires_replace", Json::array()},
            {"diagnostics", Json::array()}};
  }
  // An unknown type makes the lookup yield null instead of throwing, and the next line turns that
  // into a diagnostic.
  Json schema = SchemaAnswer()["resources"][type]["attributes"];
  if (schema.is_null()) return {{"diagnostics", Diag("unknown type " + type)}};
  // Tests presence, not content: a member that is there but null passes.
  if (!config.contains("name") && !config.contains("label")) {
    return {{"diagnostics", Diag(std::string("\"") + (type == "toy_item" ? "name" : "label") +
                                 "\": required field is not set")}};
  }
  Json attrs = Json::object();
  Json unknown = Json::array();
  Json replace = Json::array();
  Json prior_attrs = prior.is_object() ? prior["attributes"] : Json::object();
  for (const auto& [name, a] : schema.items()) {
    Json v = config.contains(name) ? config[name] : Json();
    bool is_unknown = Contains(unknown_in, Json::array({name}));
    // An unknown anywhere inside an attribute makes the whole attribute unknown. For example,
    // ["settings",0,"token"] comes out as ["attributes","settings"].
    for (const auto& u : unknown_in) {
      if (u.is_array() && !u.empty() && u[0] == name) is_unknown = true;
    }
    if (is_unknown) {
      unknown.push_back({"attributes", name});
    } else if (v.is_null() && a["computed"].get<bool>()) {
      // A computed attribute left out of the configuration keeps its prior value, so an unchanged
      // item plans as no-op. With nothing to keep, it becomes unknown.
      if (prior_attrs.contains(name) && !prior_attrs[name].is_null()) {
        v = prior_attrs[name];
      } else {
        unknown.push_back({"attributes", name});
      }
    }
    attrs[name] = v;
    Json before = prior_attrs.contains(name) ? prior_attrs[name] : Json();
    // Needs an existing object, since a create has nothing to replace. An unknown value counts as
    // a change because it may turn out different.
    if (prior.is_object() && a["force_new"].get<bool>() && (is_unknown || before != v)) {
      replace.push_back({name});
    }
  }
  std::string action = "no-op";
  Json id = prior.is_object() ? prior["id"] : Json("");
  if (prior.is_null()) {
    action = "create";
  } else if (!replace.empty()) {
    action = "replace";
  } else {
    // Reached when the object exists and no change forces a new one. A missing prior attribute
    // compares as null, so null against missing is no change, while an unknown value makes it an
    // update.
    for (const auto& [name, v] : attrs.items()) {
      bool unk = Contains(unknown, Json::array({"attributes", name}));
      if (unk || (prior_attrs.contains(name) ? prior_attrs[name] : Json()) != v) action = "update";
    }
  }
  if (action == "create" || action == "replace") {
    // The object will be a new one, so even a replacement gives up the prior id. Apply takes the
    // empty id as the sign to make a fresh one.
    id = "";
    unknown.push_back({"id"});
    // On a replacement the loop above has carried over the old object's value, say "v-a". It is
    // cleared and marked unknown because the new object gets its own. The Contains check avoids
    // listing the path twice when the loop has already added it.
    if (!config.contains("value") || config["value"].is_null()) {
      attrs["value"] = nullptr;
      if (!Contains(unknown, Json::array({"attributes", "value"}))) {
        unknown.push_back({"attributes", "value"});
      }
    }
  }
  return {{"action", action},
          {"planned_state", {{"id", id}, {"attributes", attrs}}},
          {"unknown", unknown},
          {"requires_replace", replace},
          {"diagnostics", Json::array()}};
}

// The steps run in a fixed order: count, crash, delay, log, fail, store, answer. An apply that
// crashes therefore leaves no event and no stored change, and one that fails leaves an event but
// no stored change.
Json Apply(const Json& params) {
  // The atomic increment hands each apply its own number, starting at 1, even when several run at
  // once.
  int n = ++apply_count;
  const char* crash = std::getenv("TOY_CRASH_ON_APPLY");
  // _exit ends the process on the spot, without joining the other threads or answering their
  // requests.
  if (crash && std::atoi(crash) == n) _exit(3);
  const Json prior = params.value("prior_state", Json());
  const Json planned = params.value("planned_state", Json());
  // A deletion has no planned state, so its name and delay come from the prior one.
  Json attrs = planned.is_object() ? planned["attributes"] : prior["attributes"];
  std::string name = attrs["name"].is_string()    ? attrs["name"].get<std::string>()
                     : attrs["label"].is_string() ? attrs["label"].get<std::string>()
                                                  : "";
  long long start = NowUs();
  // Sleeps without holding a lock, so that parallel applies can overlap, and their start and end
  // times in the event log show it.
  if (attrs.contains("delay_ms") && attrs["delay_ms"].is_number_integer()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(attrs["delay_ms"].get<int>()));
  }
  std::string op = planned.is_null() ? "delete" : (prior.is_null() ? "create" : "update");
  Json event = {{"name", name}, {"op", op}, {"start", start}, {"end", NowUs()}};
  // Read at the moment of the create, so a test can tell whether the host had recorded the create
  // before asking for it.
  if (op == "create") event["in_flight"] = StateInFlight();
  LogEvent(event);
  // Hands back the prior state as the new one, which is null for a create: nothing has changed.
  // Deletions skip this, so an item with `fail` set can still be removed.
  if (planned.is_object() && attrs["fail"] == true) {
    const std::string summary = Env("TOY_SUMMARY");
    return {{"new_state", prior},
            {"diagnostics", Diag(summary.empty() ? "toy failure of " + name : summary)}};
  }
  std::lock_guard<std::mutex> lock(store_mu);
  Json store = LoadStore();
  // Erasing an id that the store does not hold does nothing, so deleting an object that is already
  // gone succeeds as well.
  if (planned.is_null()) {
    store.erase(prior["id"].get<std::string>());
    SaveStore(store);
    return {{"new_state", nullptr}, {"diagnostics", Json::array()}};
  }
  // An update keeps its id. A create, or a planned state with an empty id, gets a new one such as
  // "toy-4711-1", made of the process id and the counter.
  std::string id = prior.is_object() && planned["id"] != ""
                       ? prior["id"].get<std::string>()
                       : "toy-" + std::to_string(getpid()) + "-" + std::to_string(next_id++);
  // Settles the value that the plan left unknown: an item named a gets "v-a".
  if (attrs.contains("value") && attrs["value"].is_null()) attrs["value"] = "v-" + name;
  store[id] = attrs;
  SaveStore(store);
  const std::string bad = Env("TOY_BAD_APPLY");
  // A prefix test including the colon, so "a:no_new_state" applies to item a and not to ab. It
  // comes after SaveStore on purpose of the order: the object already exists when the malformed
  // answer goes out. A kind not listed here falls through to the normal answer.
  if (bad.rfind(name + ":", 0) == 0) {
    const std::string kind = bad.substr(name.size() + 1);
    if (kind == "result_not_object") return Json::array({id});
    if (kind == "id_not_string") return {{"new_state", {{"id", 7}, {"attributes", attrs}}}};
    if (kind == "attributes_not_object") return {{"new_state", {{"id", id}, {"attributes", "x"}}}};
    if (kind == "no_new_state") return {{"diagnostics", Json::array()}};
  }
  return {{"new_state", {{"id", id}, {"attributes", attrs}}}, {"diagnostics", Json::array()}};
}

// A read's answer for one state: {"new_state","diagnostics"}.
Json ReadOne(const Json& state, const Json& store) {
  const Json name = state.is_object() && state["attributes"].is_object()
                        ? state["attributes"].value("name", Json())
                        : Json();
  const std::string failing = Env("TOY_READ_FAIL");
  if (!failing.empty() && name == failing) {
    return {{"new_state", state}, {"diagnostics", Diag("toy read failure of " + failing)}};
  }
  const Json id = state.is_object() ? state.value("id", Json()) : Json();
  if (id.is_string() && store.contains(id.get<std::string>())) {
    return {{"new_state", {{"id", id}, {"attributes", store[id.get<std::string>()]}}},
            {"diagnostics", Json::array()}};
  }
  return {{"new_state", nullptr}, {"diagnostics", Json::array()}};
}

// TOY_READ_DELAY_MS: sleeps when the state is of the slow item.
void SlowRead(const Json& state) {
  const Json name = state.is_object() && state["attributes"].is_object()
                        ? state["attributes"].value("name", Json())
                        : Json();
  const std::string slow = Env("TOY_READ_DELAY_MS");
  const auto colon = slow.rfind(':');
  if (colon != std::string::npos && name == slow.substr(0, colon)) {
    std::fprintf(stderr, "slow read of %s started\n", slow.substr(0, colon).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(slow.c_str() + colon + 1)));
  }
}

Json Read(const Json& params) {
  const Json state = params.value("state", Json());
  const std::string type = params.value("type", "");
  LogTo("TOY_BATCH_LOG", {{"type", type}, {"single", true}});
  const long long start = NowUs();
  const Json name = state.is_object() && state["attributes"].is_object()
                        ? state["attributes"].value("name", Json())
                        : Json();
  SlowRead(state);
  Json answer;
  {
    std::lock_guard<std::mutex> lock(store_mu);
    answer = ReadOne(state, LoadStore());
  }
  if (type == "toy_item") answer["requests"] = 1;
  LogTo("TOY_TIMES", {{"op", "read"}, {"name", name}, {"start", start}, {"end", NowUs()}});
  return answer;
}

// read_resources: null (unknown method) unless TOY_BATCH is set.
Json ReadMany(const Json& params) {
  const Json states = params.value("states", Json::array());
  const std::string type = params.value("type", "");
  LogTo("TOY_BATCH_LOG", {{"type", type}, {"count", states.size()}});
  if (std::string(Env("TOY_BATCH")).empty()) return Json();
  for (const auto& state : states) SlowRead(state);
  Json results = Json::array();
  {
    std::lock_guard<std::mutex> lock(store_mu);
    const Json store = LoadStore();
    for (const auto& state : states) results.push_back(ReadOne(state, store));
  }
  Json answer = {{"results", results}, {"diagnostics", Json::array()}};
  if (type == "toy_item") answer["requests"] = 1 + states.size() / 50;
  return answer;
}

// A null member alone counts as not given, but one listed as unknown counts as given, since its
// value is still to come.
bool Given(const Json& params, const std::string& name) {
  const Json config = params.value("config", Json::object());
  if (config.contains(name) && !config[name].is_null()) return true;
  return Contains(params.value("unknown", Json::array()), Json::array({name}));
}

Json ValidateLookup(const Json& params) {
  // Equal answers mean both or neither are given, and one message covers the two cases.
  if (Given(params, "name") == Given(params, "item_id")) {
    return {{"diagnostics", Diag("exactly one of \"name\" and \"item_id\" must be set")}};
  }
  return {{"diagnostics", Json::array()}};
}

Json ReadLookup(const Json& params) {
  const Json config = params.value("config", Json::object());
  const bool by_id = config.value("item_id", Json()).is_string();
  const std::string wanted = config.value(by_id ? "item_id" : "name", std::string());
  // Logged before the lock, which LogEvent would try to take again, and before the search, so
  // lookups that find nothing are recorded too.
  LogEvent({{"name", wanted}, {"op", "read_data"}, {"start", NowUs()}, {"end", NowUs()}});
  std::lock_guard<std::mutex> lock(store_mu);
  Json found = Json::array();
  const Json store = LoadStore();
  for (const auto& [id, attrs] : store.items()) {
    if (by_id ? id == wanted : attrs.value("name", Json()) == wanted) {
      found.push_back({{"id", id},
                       {"attributes",
                        {{"name", attrs.value("name", Json())},
                         {"item_id", id},
                         {"value", attrs.value("value", Json())},
                         {"secret", attrs.value("secret", Json())},
                         {"tags", attrs.value("tags", Json())}}}});
    }
  }
  const std::string what = std::string(by_id ? "id" : "name") + " \"" + wanted + "\"";
  if (found.empty()) {
    return {{"state", nullptr}, {"diagnostics", Diag("no toy_item with " + what)}};
  }
  // Ids are the keys of the store and cannot repeat, so this happens for a search by name alone.
  if (found.size() > 1) {
    return {{"state", nullptr},
            {"diagnostics",
             Diag(std::to_string(found.size()) + " toy_items have the " + what + "; use item_id")}};
  }
  return {{"state", found[0]}, {"diagnostics", Json::array()}};
}

Json Handle(const std::string& method, const Json& params) {
  if (method == "schema") return SchemaAnswer();
  if (method == "validate_provider_config" || method == "validate_resource_config") {
    return {{"diagnostics", Json::array()}};
  }
  if (method == "configure_provider") {
    configured = true;
    return {{"diagnostics", Json::array()}};
  }
  if (method == "plan_resource_change") return Plan(params);
  if (method == "validate_data_source_config") return ValidateLookup(params);
  if (!configured) return {{"diagnostics", Diag("provider not configured")}};
  if (method == "apply_resource_change") return Apply(params);
  if (method == "read_resource") return Read(params);
  if (method == "read_resources") return ReadMany(params);
  if (method == "read_data_source") return ReadLookup(params);
  if (method == "import_resource") {
    Json attrs = Json::object();
    Json schema = SchemaAnswer()["resources"][params.value("type", "")]["attributes"];
    for (const auto& [k, _] : schema.items()) {
      attrs[k] = nullptr;
    }
    return {{"state", {{"id", params.value("id", "")}, {"attributes", attrs}}},
            {"diagnostics", Json::array()}};
  }
  return Json();
}

}  // namespace

int main() {
  const char* cookie = std::getenv("CAIRN_PLUGIN_MAGIC_COOKIE");
  if (!cookie || std::string(cookie) != "4b1d7c2e-cairn-plugin") {
    std::fprintf(stderr, "not started by the host\n");
    return 1;
  }
  std::string handshake = Env("TOY_HANDSHAKE");
  if (handshake == "none") return 4;
  std::cout << (handshake.empty() ? "cairn-plugin 1 jsonrpc" : handshake) << "\n" << std::flush;
  std::fprintf(stderr, "toy plug-in started, pid %d\n", static_cast<int>(::getpid()));
  std::vector<std::thread> threads;
  std::string line;
  while (std::getline(std::cin, line)) {
    threads.emplace_back([line] {
      Json req = Json::parse(line);
      std::string method = req.value("method", "");
      std::string fault = Env("TOY_FAULT");
      auto colon = fault.find(':');
      if (colon != std::string::npos && fault.substr(colon + 1) == method) {
        std::string kind = fault.substr(0, colon);
        std::lock_guard<std::mutex> lock(out_mu);
        if (kind == "null_id") {
          std::cout
              << R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"
              << "\n"
              << std::flush;
        } else if (kind == "garbage") {
          std::cout << "panic: something broke\n" << std::flush;
        } else if (kind == "unknown_id") {
          std::cout << R"({"jsonrpc":"2.0","id":987654,"result":{}})"
                    << "\n"
                    << std::flush;
        } else if (kind == "close_output") {
          ::close(1);
        }  // hang: no answer at all
        return;
      }
      Json result = Handle(method, req.value("params", Json::object()));
      Json answer = {{"jsonrpc", "2.0"}, {"id", req["id"]}};
      if (result.is_null()) {
        answer["error"] = {{"code", -32601}, {"message", "unknown method"}};
      } else {
        answer["result"] = result;
      }
      std::lock_guard<std::mutex> lock(out_mu);
      std::cout << answer.dump() << "\n" << std::flush;
    });
  }
  for (auto& t : threads) t.join();
  return 0;
}
