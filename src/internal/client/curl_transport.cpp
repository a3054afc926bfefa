/*
 * Carries out HTTP requests with libcurl. Do sets up a new easy handle for each call, and while
 * curl_easy_perform runs, OnHeader and OnBody fill the call's Exchange. Handles of one transport
 * share connections and DNS results through Shared, whose mutexes let threads call Do at the same
 * time. An answer with an HTTP error status is still returned as a Response; error results are for
 * transfers that could not be completed.
 */
#include "internal/client/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

namespace internal::client {
namespace {

constexpr long kMaxIdleConnections = 64;

void GlobalInit() {
  // Transports may be constructed on several threads at once, while libcurl's global setup should
  // run a single time.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer write to. A limit of 0 means the body is kept whole.
struct Exchange {
  Response response;
  std::size_t limit = 0;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t bytes = size * count;
  std::string& body = exchange->response.body;
  std::size_t keep = bytes;
  // With a limit of 10 and 8 bytes stored, a chunk of 5 keeps 10 - 8 = 2. The inner min stops the
  // unsigned subtraction from wrapping.
  if (exchange->limit != 0)
    keep = std::min(bytes, exchange->limit - std::min(exchange->limit, body.size()));
  body.append(data, keep);
  // Any other count would make libcurl abort the transfer with a write error.
  return bytes;  // the rest is read and dropped so the connection stays usable
}

std::string Trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t bytes = size * count;
  // libcurl passes one header line per call, line ending included and without a terminating null,
  // so the length has to be carried along.
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers or redirects) starts a new answer.
    Response& response = exchange->response;
    response.headers = Headers();
    auto first_space = line.find(' ');
    response.protocol = std::string(line.substr(0, first_space));
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" as rest and "Not Found" as the reason. The
    // code itself is read after the transfer.
    if (first_space != std::string_view::npos) {
      std::string_view rest = line.substr(first_space + 1);
      auto second_space = rest.find(' ');
      response.reason =
          second_space == std::string_view::npos ? "" : Trim(rest.substr(second_space + 1));
    }
    return bytes;
  }
  auto colon = line.find(':');
  // Splits at the first colon, so a value such as a URL keeps its own. The blank line that ends
  // the headers has none and is skipped.
  if (colon != std::string_view::npos) {
    exchange->response.headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return bytes;
}

}  // namespace

// The share handle with one mutex per kind of shared data, so DNS lookups and connection reuse do
// not block each other. libcurl keeps its address as callback data, so it must not move while the
// handle exists.
struct CurlTransport::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access mode is ignored: shared access locks exclusively too.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

std::shared_ptr<CurlTransport> CurlTransport::Create() {
  return std::make_shared<CurlTransport>(LoadTrustStore());
}

CurlTransport::CurlTransport(TrustStore trust)
    : shared_(std::make_unique<Shared>()), trust_(std::move(trust)) {
  // Must come before any other libcurl call here.
  GlobalInit();
  shared_->handle = curl_share_init();
  curl_share_setopt(shared_->handle, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(shared_->handle, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(shared_->handle, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

// No Do may still be running: a share handle can only be cleaned up once no easy handle uses it.
// The mutexes outlive this call, as members are destroyed after the body.
CurlTransport::~CurlTransport() { curl_share_cleanup(shared_->handle); }

common::StatusOr<Response> CurlTransport::Do(const Request& request, const Context& context) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy)
    return common::Status::Error("cannot create an HTTP handle", common::ErrorKind::kTransport);
  CURL* curl = easy.get();

  Exchange exchange;
  exchange.limit = request.response_body_limit;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  curl_easy_setopt(curl, CURLOPT_SHARE, shared_->handle);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from collapsing "/../" and "/./" in the URL's path.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Timeouts must not rely on signals, which are unsuitable in a process with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // The shared cache otherwise keeps only four connections, so busy threads
  // would close each other's connections instead of reusing them.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);

  curl_blob bundle{};
  if (!trust_.pem_bundle.empty()) {
    bundle.data = trust_.pem_bundle.data();
    bundle.len = trust_.pem_bundle.size();
    // libcurl reads the bundle in place, so trust_ must stay unchanged during the transfer.
    bundle.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &bundle);
  }
  if (trust_.directory) curl_easy_setopt(curl, CURLOPT_CAPATH, trust_.directory->c_str());

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    // An empty POST, PUT or PATCH still announces a body of length 0, while a DELETE without a
    // body announces none.
    bool sends_body = !request.body.empty() || request.method == "POST" ||
                      request.method == "PUT" || request.method == "PATCH";
    if (sends_body) {
      // The explicit size lets a body contain null bytes. POSTFIELDS does not copy, so
      // request.body must stay alive until the transfer ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    // POSTFIELDS alone would send POST; this puts the real method in the request line.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr,
                                                                          &curl_slist_free_all);
  auto append = [&](const std::string& line) {
    // Appending returns the head of the same list, so the old pointer is released rather than
    // freed.
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers.fields()) {
    // libcurl takes "Name:" as an order to drop that header; "Name;" sends it with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Removes the "Expect: 100-continue" that libcurl may add to larger bodies, and with it the wait
  // for an interim answer.
  append("Expect:");
  // Otherwise libcurl would label a body as form data.
  if (!request.headers.Has("Content-Type")) append("Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

  // libcurl's own timeout is the context's deadline, so its expiry is the deadline's.
  if (const auto remaining = context.Remaining()) {
    // To libcurl a timeout of 0 means no limit, so a spent deadline has to end the call here.
    if (*remaining <= Clock::Duration::zero()) return context.Expired();
    // Rounds up for the same reason: 0.4 ms left becomes 1 ms, not 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*remaining);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ms.count()));
  }

  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // A timeout without a deadline comes from libcurl's own limits, such as the one on connecting,
    // and is reported as a transport error.
    if (code == CURLE_OPERATION_TIMEDOUT && context.deadline()) return context.Expired();
    // The buffer holds the more specific text but may be left empty; the code's general
    // description then stands in.
    std::string text = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
    return common::Status::Error(text, common::ErrorKind::kTransport);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

}  // namespace internal::client
