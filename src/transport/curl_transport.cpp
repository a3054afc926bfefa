#include "transport/curl_transport.h"

#include "transport/curl_library.h"
#include "transport/event_loop.h"
#include "transport/loop_transport.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace transport {
namespace {

constexpr long kMaxIdleConnections = 64;
constexpr std::size_t kMaxIdleHandles = 16;

// Bodies up to this size go to libcurl whole, so that they leave in the same
// send as the headers; larger ones are read piece by piece.
constexpr std::size_t kMaxInlineBodyBytes = std::size_t{16} << 10;

// The request body. libcurl must not silently send it again: a body read
// piece by piece needs a rewind, which is refused unless the request may be
// resent; a body handed over whole needs none, so a second attempt is
// stopped before it is sent (OnPrerequest).
struct Upload {
  std::string_view data;
  std::size_t offset = 0;
  bool rewindable = false;
  bool started = false;  // some of the body went to libcurl, so maybe to the tenant
};

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  if (n > 0) upload->started = true;
  return n;
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* upload = static_cast<Upload*>(user);
  if (!upload->rewindable || origin != SEEK_SET || offset < 0 ||
      static_cast<std::size_t>(offset) > upload->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  upload->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Called once a connection is ready, just before the request goes out on it:
// a second call is libcurl resending on a new connection after the first one
// died, which only a request that may be resent is allowed.
int OnPrerequest(void* user, char*, char*, int, int) {
  auto* upload = static_cast<Upload*>(user);
  if (upload->started && !upload->rewindable) return CURL_PREREQFUNC_ABORT;
  upload->started = true;
  return CURL_PREREQFUNC_OK;
}

struct Exchange {
  Response response;
  std::size_t limit = 0;
  Upload upload;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  struct FreeList {
    void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, FreeList> header_list;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t bytes = size * count;
  std::string& body = exchange->response.body;
  std::size_t keep = bytes;
  if (exchange->limit != 0)
    keep = std::min(bytes, exchange->limit - std::min(exchange->limit, body.size()));
  body.append(data, keep);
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
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers or redirects) starts a new answer.
    Response& response = exchange->response;
    response.headers = Headers();
    auto first_space = line.find(' ');
    response.protocol = std::string(line.substr(0, first_space));
    if (first_space != std::string_view::npos) {
      std::string_view rest = line.substr(first_space + 1);
      auto second_space = rest.find(' ');
      response.reason =
          second_space == std::string_view::npos ? "" : Trim(rest.substr(second_space + 1));
    }
    return bytes;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange->response.headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return bytes;
}

// A form attached to one easy handle; detached before it is freed, so the
// handle never points at a freed form.
class AttachedForm {
 public:
  explicit AttachedForm(CURL* curl) : curl_(curl) {}
  ~AttachedForm() {
    if (mime_ == nullptr) return;
    Curl().easy_setopt(curl_, CURLOPT_MIMEPOST, nullptr);
    Curl().mime_free(mime_);
  }
  AttachedForm(const AttachedForm&) = delete;
  AttachedForm& operator=(const AttachedForm&) = delete;

  // Builds the parts with curl's mime API, which also picks a fresh boundary
  // and sets the body up as a POST.
  common::Status Attach(const MultipartForm& form) {
    mime_ = Curl().mime_init(curl_);
    if (mime_ == nullptr) return Failed(CURLE_OUT_OF_MEMORY);
    for (const FormPart& form_part : form.parts) {
      curl_mimepart* part = Curl().mime_addpart(mime_);
      if (part == nullptr) return Failed(CURLE_OUT_OF_MEMORY);
      CURLcode code = Curl().mime_name(part, form_part.name.c_str());
      if (code == CURLE_OK) {
        code = Curl().mime_data(part, form_part.data.data(), form_part.data.size());
      }
      if (code == CURLE_OK && !form_part.filename.empty()) {
        code = Curl().mime_filename(part, form_part.filename.c_str());
      }
      if (code == CURLE_OK && !form_part.content_type.empty()) {
        code = Curl().mime_type(part, form_part.content_type.c_str());
      }
      if (code != CURLE_OK) return Failed(code);
    }
    if (CURLcode code = Curl().easy_setopt(curl_, CURLOPT_MIMEPOST, mime_); code != CURLE_OK) {
      return Failed(code);
    }
    return {};
  }

 private:
  static common::Status Failed(CURLcode code) {
    return common::Status::Error(
        std::string("cannot build the form: ") + Curl().easy_strerror(code),
        common::ErrorKind::kTransport);
  }

  CURL* curl_;
  curl_mime* mime_ = nullptr;
};

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* trust = static_cast<TrustStore*>(user);
  return trust->InstallInto(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void SetConnection(CURL* curl, CURLSH* share, Exchange& exchange) {
  Curl().easy_setopt(curl, CURLOPT_SHARE, share);
  Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // The shared cache otherwise keeps only four connections, so busy threads
  // would close each other's connections instead of reusing them.
  Curl().easy_setopt(curl, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
  Curl().easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionAgeSeconds);
  Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.error_text.data());
}

// Checks stay on; libcurl loads no bundle of its own (no CA file or path) and
// every connection gets the transport's store instead.
void SetTrust(CURL* curl, TrustStore& trust) {
  Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  Curl().easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  Curl().easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
  Curl().easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &trust);
}

void SetTarget(CURL* curl, const Request& request) {
  Curl().easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  Curl().easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
}

void SetMethodAndBody(CURL* curl, const Request& request, Upload& upload) {
  if (request.method == "HEAD") {
    Curl().easy_setopt(curl, CURLOPT_NOBODY, 1L);
    return;
  }
  if (request.method == "GET" && request.body.empty()) {
    Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    return;
  }
  const bool sends_body = !request.body.empty() || request.method == "POST" ||
                          request.method == "PUT" || request.method == "PATCH";
  if (sends_body) {
    upload.data = request.body;
    upload.rewindable = MayResend(request);
    Curl().easy_setopt(curl, CURLOPT_POST, 1L);
    Curl().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    if (request.body.size() <= kMaxInlineBodyBytes) {
      Curl().easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      Curl().easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnPrerequest);
      Curl().easy_setopt(curl, CURLOPT_PREREQDATA, &upload);
      Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      return;
    }
    Curl().easy_setopt(curl, CURLOPT_READFUNCTION, &OnRead);
    Curl().easy_setopt(curl, CURLOPT_READDATA, &upload);
    Curl().easy_setopt(curl, CURLOPT_SEEKFUNCTION, &OnSeek);
    Curl().easy_setopt(curl, CURLOPT_SEEKDATA, &upload);
  }
  Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

void SetHeaders(CURL* curl, const Request& request, Exchange& exchange) {
  auto append = [&](const std::string& line) {
    exchange.header_list.reset(Curl().slist_append(exchange.header_list.release(), line.c_str()));
  };
  for (const auto& [name, value] : request.headers.fields()) {
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");
  // A form without a type of its own gets curl's "multipart/form-data".
  if (!request.multipart && !request.headers.Has("Content-Type")) append("Content-Type:");
  Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, exchange.header_list.get());
}

void SetAnswer(CURL* curl, const Request& request, Exchange& exchange) {
  exchange.limit = request.response_body_limit;
  Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
  Curl().easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
}

// libcurl's own timeout is the context's deadline, so its expiry is the
// deadline's. False when no time is left.
bool SetDeadline(CURL* curl, const Context& context) {
  const auto remaining = context.Remaining();
  if (!remaining) return true;
  if (*remaining <= Clock::Duration::zero()) return false;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*remaining);
  Curl().easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(ms.count()));
  return true;
}

// libcurl calls this several times a second while data moves and about once
// a second while it waits; Perform's wake-up ends a waiting transfer sooner.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(user)->Cancelled() ? 1 : 0;
}

void SetCancellation(CURL* curl, const Context& context) {
  Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
}

// A multi handle of the calling thread's own, kept for its later transfers
// (making one opens a socket pair for its wake-ups).
CURLM* ThreadMulti() {
  struct Owned {
    CURLM* handle = Init();
    // A multi handle caps the shared cache by its own setting (four per
    // transfer it holds, so four here), not by the easy handle's: without
    // this, concurrent threads close each other's idle connections.
    static CURLM* Init() {
      CURLM* multi = Curl().multi_init();
      if (multi != nullptr) Curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
      return multi;
    }
    ~Owned() {
      if (handle != nullptr) Curl().multi_cleanup(handle);
    }
  };
  thread_local Owned multi;
  return multi.handle;
}

// easy_perform, except that a cancellation wakes the transfer at once: a
// transfer waiting for an answer would see it only in its next progress
// call, up to a second later, which a plug-in whose host has gone spends
// alive for nothing.
CURLcode Perform(CURL* curl, const Context& context) {
  const std::shared_ptr<const Cancellation>& cancellation = context.cancellation();
  CURLM* multi = cancellation ? ThreadMulti() : nullptr;
  if (multi == nullptr || Curl().multi_add_handle(multi, curl) != CURLM_OK) {
    return Curl().easy_perform(curl);
  }
  const int waker = cancellation->AddWaker([multi] { Curl().multi_wakeup(multi); });
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (Curl().multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = Curl().multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (cancellation->cancelled()) break;  // ends as the progress call would
    // The wait is shorter when libcurl's own timers (the deadline among
    // them) are due sooner.
    if (Curl().multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  cancellation->RemoveWaker(waker);
  Curl().multi_remove_handle(multi, curl);
  return result;
}

// A certificate that no trusted authority vouches for, as opposed to one
// that is expired or made out to another name.
bool UnknownIssuer(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return true;
    default:
      return false;
  }
}

common::Status Failure(CURL* curl, CURLcode code, const Request& request, const Context& context,
                       const Exchange& exchange) {
  std::string text =
      exchange.error_text[0] != '\0' ? exchange.error_text.data() : Curl().easy_strerror(code);
  common::Status failure = common::Status::Error(text, common::ErrorKind::kTransport);
  if (code == CURLE_OPERATION_TIMEDOUT && context.deadline()) failure = context.Expired();
  if (code == CURLE_ABORTED_BY_CALLBACK && context.Cancelled()) failure = context.Err();

  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    long verify_result = 0;
    Curl().easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify_result);
    if (UnknownIssuer(verify_result)) {
      return common::Status::Error(
          text +
              ". If the tenant's certificate comes from a private certificate authority, set "
              "SSL_CERT_FILE to that authority's PEM file.",
          common::ErrorKind::kTransport);
    }
  }
  if (exchange.upload.started && !MayResend(request)) {
    // libcurl's own text here ("seek callback returned error 2" and the like)
    // says nothing to a user; what happened is that no answer came.
    const char* what = "the request was sent but the connection ended before the answer came";
    if (failure.kind() == common::ErrorKind::kDeadlineExceeded) {
      what = "the request was sent but no answer came before the deadline";
    } else if (failure.kind() == common::ErrorKind::kCancelled) {
      what = "the request was sent but the run was cancelled before the answer came";
    }
    std::string advice =
        std::string(what) +
        ". The request may have reached the tenant and been carried out, so it was not sent "
        "again.";
    if (request.method == "POST") {
      advice +=
          " If it creates an object, that object may exist now: find it in the tenant and "
          "import it (cairn-lite import ADDRESS ID) instead of applying again, or delete it "
          "there.";
    }
    return common::Status::Error(advice, failure.kind()).WithOutcomeUnknown();
  }
  return failure;
}

}  // namespace

struct CurlTransport::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

common::StatusOr<std::shared_ptr<CurlTransport>> CurlTransport::Create() {
  if (auto curl = LoadCurl(); !curl.ok()) return curl.status();
  auto trust = TrustStore::FromEnvironment();
  if (!trust.ok()) return trust.status();
  return std::make_shared<CurlTransport>(std::move(*trust));
}

CurlTransport::CurlTransport(std::shared_ptr<TrustStore> trust)
    : shared_(std::make_unique<Shared>()), trust_(std::move(trust)), handles_(kMaxIdleHandles) {
  (void)LoadCurl();  // done already when built through Create
  shared_->handle = Curl().share_init();
  Curl().share_setopt(shared_->handle, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  Curl().share_setopt(shared_->handle, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  Curl().share_setopt(shared_->handle, CURLSHOPT_USERDATA, shared_.get());
  Curl().share_setopt(shared_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  Curl().share_setopt(shared_->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlTransport::~CurlTransport() {
  // The handles go first: the share must outlive every handle that used it.
  handles_.Clear();
  Curl().share_cleanup(shared_->handle);
}

struct CurlExchange::State {
  State(EasyHandlePool::Handle handle, const Request& r, const Context& c)
      : easy(std::move(handle)), form(easy.get()), request(r), context(c) {}
  EasyHandlePool::Handle easy;
  Exchange exchange;
  AttachedForm form;  // detached before the handle goes back to the pool
  const Request& request;
  const Context& context;
};

CurlExchange::CurlExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}
CurlExchange::~CurlExchange() = default;

CURL* CurlExchange::easy() const { return state_->easy.get(); }

common::StatusOr<Response> CurlExchange::Finish(CURLcode code) {
  State& s = *state_;
  if (code != CURLE_OK) return Failure(easy(), code, s.request, s.context, s.exchange);
  long status = 0;
  Curl().easy_getinfo(easy(), CURLINFO_RESPONSE_CODE, &status);
  s.exchange.response.status = static_cast<int>(status);
  return std::move(s.exchange.response);
}

common::StatusOr<std::unique_ptr<CurlExchange>> CurlTransport::Begin(const Request& request,
                                                                     const Context& context) {
  EasyHandlePool::Handle easy = handles_.Take();
  if (!easy)
    return common::Status::Error("cannot create an HTTP handle", common::ErrorKind::kTransport);
  CURL* curl = easy.get();
  auto state = std::make_unique<CurlExchange::State>(std::move(easy), request, context);
  Exchange& exchange = state->exchange;
  SetConnection(curl, shared_->handle, exchange);
  SetTrust(curl, *trust_);
  SetTarget(curl, request);
  if (request.multipart) {
    if (auto status = state->form.Attach(*request.multipart); !status.ok()) return status;
    if (request.method != "POST") {
      Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  } else {
    SetMethodAndBody(curl, request, exchange.upload);
  }
  SetHeaders(curl, request, exchange);
  SetAnswer(curl, request, exchange);
  if (context.Done()) return context.Err();
  if (!SetDeadline(curl, context)) return context.Expired();
  SetCancellation(curl, context);
  return std::unique_ptr<CurlExchange>(new CurlExchange(std::move(state)));
}

common::StatusOr<Response> CurlTransport::Do(const Request& request, const Context& context) {
  // A fiber suspends until its transfer is done; the loop goes on meanwhile.
  if (Fiber* fiber = CurrentFiber(); fiber != nullptr)
    return DoOnFiber(*fiber, *this, request, context);
  // On the loop's own thread a wait for the loop would never end.
  if (EventLoop* loop = ProcessLoop(); loop != nullptr && !loop->InLoopThread()) {
    return DoOnLoop(*loop, *this, request, context);
  }
  auto exchange = Begin(request, context);
  if (!exchange.ok()) return exchange.status();
  return (*exchange)->Finish(Perform((*exchange)->easy(), context));
}

}  // namespace transport
