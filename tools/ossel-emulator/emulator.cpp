#include "emulator.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "actions_family.h"
#include "api_router.h"
#include "control_endpoints.h"
#include "families.h"
#include "fault_injector.h"
#include "journal.h"
#include "random_text.h"
#include "rate_bucket.h"
#include "tls_material.h"
#include "token_service.h"

namespace ossel_emulator {
namespace {

// Each keep-alive connection holds a worker for its whole life, so the pool must be
// well above the number of clients a test or benchmark keeps open at once.
constexpr std::size_t kWorkerThreads = 64;
constexpr time_t kKeepAliveTimeoutSeconds = 5;
constexpr std::size_t kKeepAliveMaxCount = 10000;
constexpr time_t kIoTimeoutSeconds = 30;
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
constexpr std::string_view kApiPrefix = "/api/v2/";
// The library reads no body for GET and would then parse the management client's
// "null\n" as the next request on the connection. A GET that carries a body is
// therefore relabelled POST before routing, and its method kept in this header.
constexpr const char* kOriginalMethodHeader = "X-Ossel-Emulator-Original-Method";
// The library would take a multipart form apart itself and keep neither its raw
// body nor the order of its parts. Such a request is relabelled as plain bytes
// before it is read, and its type kept in this header; the families parse it.
constexpr const char* kOriginalContentTypeHeader = "X-Ossel-Emulator-Original-Content-Type";

bool HasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

httplib::Server::HandlerResponse ReadBodiesRaw(const httplib::Request& const_req,
                                               httplib::Response&) {
  // The request object is the library's own mutable one, handed out as const.
  auto& req = const_cast<httplib::Request&>(const_req);
  req.headers.erase(kOriginalMethodHeader);  // never trust one a client sent
  if (req.method == "GET" && HasBody(req)) {
    req.headers.emplace(kOriginalMethodHeader, req.method);
    req.method = "POST";
  }
  req.headers.erase(kOriginalContentTypeHeader);
  if (req.is_multipart_form_data()) {
    std::string type = req.get_header_value("Content-Type");
    req.headers.erase("Content-Type");
    req.headers.emplace("Content-Type", "application/octet-stream");
    req.headers.emplace(kOriginalContentTypeHeader, std::move(type));
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

std::string OriginalContentType(const httplib::Request& req) {
  return req.get_header_value(
      req.has_header(kOriginalContentTypeHeader) ? kOriginalContentTypeHeader : "Content-Type");
}

std::string OriginalMethod(const httplib::Request& req) {
  return req.has_header(kOriginalMethodHeader) ? req.get_header_value(kOriginalMethodHeader)
                                               : req.method;
}

int CtxCounterIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
int SslCountedIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Counts completed TLS handshakes, once per connection even if OpenSSL reports more.
void OnTlsInfo(const SSL* ssl, int where, int /*ret*/) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  static char counted_marker;
  SSL* mutable_ssl = const_cast<SSL*>(ssl);  // OpenSSL hands a const pointer to a live object
  if (SSL_get_ex_data(mutable_ssl, SslCountedIndex()) != nullptr) return;
  SSL_set_ex_data(mutable_ssl, SslCountedIndex(), &counted_marker);
  auto* counter =
      static_cast<std::atomic<int>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CtxCounterIndex()));
  if (counter) ++*counter;
}

common::StatusOr<std::string> MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ossel-emulator-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return common::Status::Error("ossel-emulator: cannot create a temporary directory");
  }
  return pattern;
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void WriteResponse(const ApiResponse& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.status != 204) res.set_content(answer.body, answer.content_type);
}

// The library always writes an answer after the handler; shutting the socket down
// first makes that write fail, so the client sees the connection end with no answer.
// The library still closes the descriptor itself, so it is not closed twice.
void DropConnection(const httplib::Request& req, httplib::Response& res) {
  if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
  res.status = 500;
  res.set_header("Connection", "close");
}

JournalEntry MakeJournalEntry(const httplib::Request& req, std::string method, std::string path,
                              std::string query) {
  JournalEntry entry{std::move(method), std::move(path), std::move(query), {}, req.body};
  for (const auto& [name, value] : req.headers) {
    std::string canonical = CanonicalHeaderName(name);
    // The library adds the peer addresses as pseudo-headers; the client never sent them.
    if (canonical == "Authorization" || canonical == "Remote_addr" || canonical == "Remote_port" ||
        canonical == "Local_addr" || canonical == "Local_port" || name == kOriginalMethodHeader ||
        name == kOriginalContentTypeHeader) {
      continue;
    }
    if (canonical == "Content-Type") {
      entry.headers[canonical] = OriginalContentType(req);
      continue;
    }
    auto [it, inserted] = entry.headers.emplace(canonical, value);
    if (!inserted) it->second += ", " + value;
  }
  return entry;
}

}  // namespace

struct Emulator::Impl {
  explicit Impl(const Options& opts)
      : options(opts),
        tokens(TokenSettings{opts.client_id, opts.client_secret, opts.expires_in,
                             opts.accept_basic_auth, opts.accept_form_auth}),
        router(MakeFamilies()) {}

  void Serve(const httplib::Request& req, httplib::Response& res);
  // The token endpoint or the API, as the tenant answers them.
  void Act(const httplib::Request& req, httplib::Response& res, const std::string& method,
           const std::string& raw_path, const std::string& raw_query, bool is_token);
  void ServeFault(const FaultRule& fault, const httplib::Request& req, httplib::Response& res);

  Options options;
  Emulator* owner = nullptr;
  std::string tls_dir;
  bool own_tls_dir = false;
  TlsFiles tls;
  int port = 0;
  int listen_fd = -1;  // the listening socket, kept to raise its backlog

  TokenService tokens;
  ApiRouter router;
  RequestJournal journal;
  FaultInjector faults;
  RateBucket bucket;
  std::atomic<int> latency_ms{0};
  std::atomic<int> connections{0};

  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  std::mutex stop_mutex;
  bool stopped = false;
};

void Emulator::Impl::Serve(const httplib::Request& req, httplib::Response& res) {
  const std::string& target = req.target;
  const std::size_t question = target.find('?');
  std::string raw_path = target.substr(0, question);
  std::string raw_query = question == std::string::npos ? "" : target.substr(question + 1);
  const std::string method = OriginalMethod(req);

  if (raw_path.starts_with(kControlPrefix)) {
    if (!tokens.IsClientBasicAuth(req.get_header_value("Authorization"))) {
      ApiResponse denied = ErrorResponse(401, "Client credentials required (HTTP Basic)");
      denied.headers["WWW-Authenticate"] = "Basic realm=\"ossel-emulator\"";
      return WriteResponse(denied, res);
    }
    return WriteResponse(HandleControl(*owner, method, raw_path, req.body), res);
  }

  const bool is_token = raw_path == "/oauth/token";
  const bool is_api = raw_path.starts_with(kApiPrefix) || raw_path == "/api/v2";
  if (!is_token && !is_api) return WriteResponse(ErrorResponse(404, "Not Found"), res);

  journal.Add(MakeJournalEntry(req, method, raw_path, raw_query));
  if (is_api) SleepMs(latency_ms.load());
  if (is_api) {
    RateBucket::Taken taken = bucket.Take();
    if (!taken.allowed) {
      ApiResponse refused = ErrorResponse(429, "Global limit has been reached");
      refused.headers = std::move(taken.headers);
      return WriteResponse(refused, res);
    }
    // Set now, kept whatever the answer: every answer carries them.
    for (const auto& [name, value] : taken.headers) res.set_header(name, value);
  }
  if (std::optional<FaultRule> fault = faults.Take(method, raw_path)) {
    SleepMs(fault->delay_ms);
    if (fault->drop_after_acting) {
      Act(req, res, method, raw_path, raw_query, is_token);
      return DropConnection(req, res);
    }
    if (fault->answer_after_acting) {
      Act(req, res, method, raw_path, raw_query, is_token);
      // A refusal made nothing, so it stands; only a success gets the garbled answer.
      if (res.status < 200 || res.status > 299) return;
      res.body.clear();
      res.headers.erase("Content-Type");
      return ServeFault(*fault, req, res);
    }
    // A fault without a status only delays; the request is then served as usual.
    if (fault->drop_connection || fault->status > 0) return ServeFault(*fault, req, res);
  }
  Act(req, res, method, raw_path, raw_query, is_token);
}

void Emulator::Impl::Act(const httplib::Request& req, httplib::Response& res,
                         const std::string& method, const std::string& raw_path,
                         const std::string& raw_query, bool is_token) {
  if (is_token) {
    TokenRequest token_request{req.get_header_value("Host"),
                               req.get_header_value("Content-Type"),
                               req.get_header_value("Accept"),
                               req.get_header_value("Authorization"),
                               raw_query,
                               req.body};
    return WriteResponse(tokens.Issue(token_request), res);
  }

  switch (tokens.Check(req.get_header_value("Authorization"))) {
    case BearerCheck::kMissing:
      return WriteResponse(ErrorResponse(401, "Missing authentication"), res);
    case BearerCheck::kUnknown:
      return WriteResponse(ErrorResponse(401, "Invalid token"), res);
    case BearerCheck::kExpired:
      return WriteResponse(ErrorResponse(401, "Expired token"), res);
    case BearerCheck::kValid:
      break;
  }
  std::string_view api_path = raw_path.size() > kApiPrefix.size()
                                  ? std::string_view(raw_path).substr(kApiPrefix.size())
                                  : std::string_view();
  WriteResponse(router.Route(method, api_path, raw_query, OriginalContentType(req), req.body), res);
}

void Emulator::Impl::ServeFault(const FaultRule& fault, const httplib::Request& req,
                                httplib::Response& res) {
  if (fault.drop_connection) return DropConnection(req, res);
  ApiResponse answer =
      fault.body.empty() || fault.status == 204
          ? (fault.status == 204 ? NoContent() : ErrorResponse(fault.status, "Injected fault"))
          : ApiResponse{fault.status, fault.body, "application/json", {}};
  for (const auto& [name, value] : fault.headers) answer.headers[name] = value;
  WriteResponse(answer, res);
}

common::StatusOr<std::unique_ptr<Emulator>> Emulator::Start(Options options) {
  // A dropped connection makes the next write hit a closed socket; that must be an
  // error return, not a signal that ends the process.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  if (options.client_secret.empty()) options.client_secret = RandomAlphanumeric(32);
  if (options.client_id.empty()) {
    return common::Status::Error("ossel-emulator: the client id must not be empty",
                                 common::ErrorKind::kInvalidArgument);
  }

  auto impl = std::make_unique<Impl>(options);
  if (options.tls_dir.empty()) {
    common::StatusOr<std::string> dir = MakeTempDir();
    if (!dir.ok()) return dir.status();
    impl->tls_dir = *dir;
    impl->own_tls_dir = true;
  } else {
    impl->tls_dir = options.tls_dir;
    std::error_code ec;
    std::filesystem::create_directories(impl->tls_dir, ec);
    if (ec) {
      return common::Status::Error("ossel-emulator: cannot create " + impl->tls_dir + ": " +
                                   ec.message());
    }
  }
  std::unique_ptr<Emulator> emulator(new Emulator(std::move(impl)));
  Impl& state = *emulator->impl_;
  state.owner = emulator.get();

  common::StatusOr<TlsFiles> tls = WriteFreshTlsMaterial(state.tls_dir);
  if (!tls.ok()) return tls.status();
  state.tls = *tls;

  state.server = std::make_unique<httplib::SSLServer>(state.tls.server_cert_path.c_str(),
                                                      state.tls.server_key_path.c_str());
  httplib::SSLServer& server = *state.server;
  if (!server.is_valid()) return common::Status::Error("ossel-emulator: TLS setup failed");
  SSL_CTX* ctx = server.ssl_context();
  SSL_CTX_set_ex_data(ctx, CtxCounterIndex(), &state.connections);
  SSL_CTX_set_info_callback(ctx, OnTlsInfo);

  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Answers go out in more than one write; without this, delayed ACKs stall each one.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(kKeepAliveMaxCount);
  server.set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
  server.set_payload_max_length(kMaxBodyBytes);
  // A loaded machine (sanitizer builds, many tests at once) can take longer
  // than the library's 5 s to deliver a request; give it room.
  server.set_read_timeout(kIoTimeoutSeconds, 0);
  server.set_write_timeout(kIoTimeoutSeconds, 0);
  server.set_socket_options([&state](int sock) {
    httplib::default_socket_options(sock);
    state.listen_fd = sock;
  });
  auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
    state.Serve(req, res);
  };
  server.set_pre_routing_handler(ReadBodiesRaw);
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // Answers the library makes itself (malformed requests, unknown methods) get a JSON body too.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        ApiResponse error = ErrorResponse(res.status, ReasonPhrase(res.status));
        res.set_content(error.body, error.content_type);
        return httplib::Server::HandlerResponse::Handled;
      }));

  if (state.options.port == 0) {
    state.port = server.bind_to_any_port(state.options.host);
  } else if (server.bind_to_port(state.options.host, state.options.port)) {
    state.port = state.options.port;
  } else {
    state.port = -1;
  }
  if (state.port <= 0) {
    return common::Status::Error("ossel-emulator: cannot listen on " + state.options.host + ":" +
                                 std::to_string(state.options.port));
  }
  state.router.OnServing(emulator->domain());
  // The library listens with a backlog of 5, so clients connecting at once
  // would wait for SYN retries or be reset; listening again raises it.
  if (state.listen_fd >= 0) ::listen(state.listen_fd, SOMAXCONN);
  state.listener = std::thread([&state, &server] {
    server.listen_after_bind();
    state.listener_done = true;
  });
  // The library's stop() does nothing until its accept loop runs; a Stop()
  // right after Start() would then leave the loop running and the join
  // hanging. So Start() returns only once the server runs (or has ended).
  while (!server.is_running() && !state.listener_done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return emulator;
}

Emulator::Emulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Emulator::~Emulator() { Stop(); }

void Emulator::Stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (impl_->server) impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  if (impl_->own_tls_dir) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->tls_dir, ec);
  }
}

int Emulator::port() const { return impl_->port; }
std::string Emulator::domain() const { return "localhost:" + std::to_string(impl_->port); }
std::string Emulator::base_url() const { return "https://" + domain(); }
std::string Emulator::ca_path() const { return impl_->tls.ca_path; }
const std::string& Emulator::client_id() const { return impl_->options.client_id; }
const std::string& Emulator::client_secret() const { return impl_->options.client_secret; }

std::vector<JournalEntry> Emulator::Journal() const { return impl_->journal.Entries(); }
void Emulator::ClearJournal() { impl_->journal.Clear(); }
void Emulator::AddFault(FaultRule rule) { impl_->faults.Add(std::move(rule)); }
void Emulator::ClearFaults() { impl_->faults.Clear(); }
void Emulator::SetLatencyMs(int ms) { impl_->latency_ms.store(ms < 0 ? 0 : ms); }

void Emulator::SetRateLimit(double rate, int burst) { impl_->bucket.Set(rate, burst); }
void Emulator::ClearRateLimit() { impl_->bucket.Clear(); }
int Emulator::rate_limited() const { return impl_->bucket.refused(); }

void Emulator::SetActionBuild(const ActionBuild& build) {
  if (auto* actions = dynamic_cast<ActionsFamily*>(impl_->router.Find("actions"))) {
    actions->SetBuild({build.delay_ms, build.reads, build.outcome});
  }
}

void Emulator::Reset() {
  impl_->router.Reset();
  impl_->journal.Clear();
  impl_->faults.Clear();
}

int Emulator::token_requests() const { return impl_->tokens.issued(); }
int Emulator::connections_accepted() const { return impl_->connections.load(); }
void Emulator::ExpireTokens() { impl_->tokens.ExpireAll(); }

}  // namespace ossel_emulator
