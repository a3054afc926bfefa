/*
 * Opens libpq at run time and fills a table of function pointers that the PostgreSQL store calls
 * through. LoadPq reports a failed load as a status, while Pq has no way to report one and aborts,
 * so LoadPq has to succeed first. Both read one result kept for the whole process, so a failed
 * load is remembered and not tried again.
 */
#include "state/pq_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace cairn_lite {
namespace {

// The soname the headers were written for; the Debian package depends on it.
constexpr char kSoname[] = "libpq.so.5";

struct Loaded {
  PqLibrary library{};
  common::Status status;
};

// The slot's own type drives the cast, so each pointer gets the signature libpq-fe.h declares.
// Absent names are gathered rather than stopping at the first: two of them read "PQclear,
// PQntuples".
template <typename Function>
void Resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (slot == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
}

Loaded Open() {
  Loaded loaded;
  // Never closed: connections may outlive any one store.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Read once into a variable, because dlerror clears its message when called and may return
    // null.
    const char* why = ::dlerror();
    loaded.status = common::Status::Error(std::string("the PostgreSQL state store needs libpq (") +
                                          kSoname + "): " + (why ? why : "unknown"));
    return loaded;
  }
  PqLibrary& l = loaded.library;
  std::string missing;
  Resolve(handle, "PQconninfoParse", l.conninfo_parse, missing);
  Resolve(handle, "PQconninfoFree", l.conninfo_free, missing);
  Resolve(handle, "PQfreemem", l.freemem, missing);
  Resolve(handle, "PQconnectdbParams", l.connectdb_params, missing);
  Resolve(handle, "PQstatus", l.status, missing);
  Resolve(handle, "PQerrorMessage", l.error_message, missing);
  Resolve(handle, "PQfinish", l.finish, missing);
  Resolve(handle, "PQsetNoticeProcessor", l.set_notice_processor, missing);
  Resolve(handle, "PQexecParams", l.exec_params, missing);
  Resolve(handle, "PQresultStatus", l.result_status, missing);
  Resolve(handle, "PQclear", l.clear, missing);
  Resolve(handle, "PQescapeIdentifier", l.escape_identifier, missing);
  Resolve(handle, "PQntuples", l.ntuples, missing);
  Resolve(handle, "PQgetisnull", l.getisnull, missing);
  Resolve(handle, "PQgetvalue", l.getvalue, missing);
  Resolve(handle, "PQcmdTuples", l.cmd_tuples, missing);
  // One absent symbol refuses the whole library; otherwise its null slot would crash at the first
  // call.
  if (!missing.empty()) {
    loaded.status = common::Status::Error(std::string(kSoname) + " lacks " + missing +
                                          "; a newer libpq is needed");
  }
  return loaded;
}

const Loaded& Library() {
  static const Loaded loaded = Open();
  return loaded;
}

}  // namespace

common::StatusOr<const PqLibrary*> LoadPq() {
  const Loaded& loaded = Library();
  if (!loaded.status.ok()) return loaded.status;
  return &loaded.library;
}

const PqLibrary& Pq() {
  const Loaded& loaded = Library();
  // Only reachable through a store opened after LoadPq succeeded.
  if (!loaded.status.ok()) std::abort();
  return loaded.library;
}

}  // namespace cairn_lite
