/*
 * Opens libcurl at run time and hands out a table of its entry points. Both public functions go
 * through Library(), whose first call runs Open() and keeps the outcome, good or bad, for the rest
 * of the process. Open() loads the shared object, looks up each entry point by name and then runs
 * libcurl's global initialisation, stopping at the first of these stages that fails. LoadCurl()
 * reports a failure as a status, while Curl() aborts on one, so callers should have seen
 * LoadCurl() succeed first.
 */
#include "transport/curl_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace transport {
namespace {

// The soname the headers were written for; the Debian package that provides
// the headers depends on it.
constexpr char kSoname[] = "libcurl.so.4";

// The table is fit for use only while status is OK; after a failure its slots may be null.
struct Loaded {
  CurlLibrary library{};
  common::Status status;
};

// Function is deduced from the slot, so the cast takes the type declared in libcurl's header. A
// failed lookup leaves the slot null and adds the name to the list, so one error can name several
// gaps, as in "curl_multi_poll, curl_multi_wakeup".
template <typename Function>
bool Resolve(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (slot == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  return slot != nullptr;
}

// RTLD_NOW makes unresolved symbols fail here, where they become a status, instead of at some
// later call.
Loaded Open() {
  Loaded loaded;
  // Never closed: handles and callbacks of the library live until exit.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears it, so the text is fetched once and kept; it can be null.
    const char* why = ::dlerror();
    loaded.status = common::Status::Error(
        std::string("cannot load ") + kSoname + " (the HTTPS client): " + (why ? why : "unknown"),
        common::ErrorKind::kTransport);
    return loaded;
  }
  CurlLibrary& l = loaded.library;
  std::string missing;
  Resolve(handle, "curl_global_init", l.global_init, missing);
  Resolve(handle, "curl_version_info", l.version_info, missing);
  Resolve(handle, "curl_free", l.free, missing);
  Resolve(handle, "curl_easy_init", l.easy_init, missing);
  Resolve(handle, "curl_easy_setopt", l.easy_setopt, missing);
  Resolve(handle, "curl_easy_perform", l.easy_perform, missing);
  Resolve(handle, "curl_easy_getinfo", l.easy_getinfo, missing);
  Resolve(handle, "curl_easy_reset", l.easy_reset, missing);
  Resolve(handle, "curl_easy_cleanup", l.easy_cleanup, missing);
  Resolve(handle, "curl_easy_strerror", l.easy_strerror, missing);
  Resolve(handle, "curl_multi_init", l.multi_init, missing);
  Resolve(handle, "curl_multi_cleanup", l.multi_cleanup, missing);
  Resolve(handle, "curl_multi_add_handle", l.multi_add_handle, missing);
  Resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle, missing);
  Resolve(handle, "curl_multi_perform", l.multi_perform, missing);
  Resolve(handle, "curl_multi_poll", l.multi_poll, missing);
  Resolve(handle, "curl_multi_wakeup", l.multi_wakeup, missing);
  Resolve(handle, "curl_multi_info_read", l.multi_info_read, missing);
  Resolve(handle, "curl_multi_setopt", l.multi_setopt, missing);
  Resolve(handle, "curl_multi_socket_action", l.multi_socket_action, missing);
  Resolve(handle, "curl_multi_assign", l.multi_assign, missing);
  Resolve(handle, "curl_share_init", l.share_init, missing);
  Resolve(handle, "curl_share_setopt", l.share_setopt, missing);
  Resolve(handle, "curl_share_cleanup", l.share_cleanup, missing);
  Resolve(handle, "curl_slist_append", l.slist_append, missing);
  Resolve(handle, "curl_slist_free_all", l.slist_free_all, missing);
  Resolve(handle, "curl_mime_init", l.mime_init, missing);
  Resolve(handle, "curl_mime_addpart", l.mime_addpart, missing);
  Resolve(handle, "curl_mime_name", l.mime_name, missing);
  Resolve(handle, "curl_mime_data", l.mime_data, missing);
  Resolve(handle, "curl_mime_filename", l.mime_filename, missing);
  Resolve(handle, "curl_mime_type", l.mime_type, missing);
  Resolve(handle, "curl_mime_free", l.mime_free, missing);
  Resolve(handle, "curl_url", l.url, missing);
  Resolve(handle, "curl_url_set", l.url_set, missing);
  Resolve(handle, "curl_url_get", l.url_get, missing);
  Resolve(handle, "curl_url_cleanup", l.url_cleanup, missing);
  Resolve(handle, "curl_url_strerror", l.url_strerror, missing);
  // This check must precede the first call through the table, since global_init or easy_strerror
  // may itself be null.
  if (!missing.empty()) {
    loaded.status = common::Status::Error(
        std::string(kSoname) + " lacks " + missing + "; a newer libcurl is needed",
        common::ErrorKind::kTransport);
    return loaded;
  }
  if (CURLcode code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    loaded.status =
        common::Status::Error(std::string("cannot initialise libcurl: ") + l.easy_strerror(code),
                              common::ErrorKind::kTransport);
  }
  return loaded;
}

// The local static makes concurrent first callers wait for a single Open(). A failure is kept too,
// so nothing retries the load.
const Loaded& Library() {
  static const Loaded loaded = Open();
  return loaded;
}

}  // namespace

// The pointer refers to the static table, so callers must not free it.
common::StatusOr<const CurlLibrary*> LoadCurl() {
  const Loaded& loaded = Library();
  if (!loaded.status.ok()) return loaded.status;
  return &loaded.library;
}

const CurlLibrary& Curl() {
  const Loaded& loaded = Library();
  // Only reachable through a transport, which is never built without it.
  if (!loaded.status.ok()) std::abort();
  return loaded.library;
}

}  // namespace transport
