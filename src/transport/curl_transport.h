// The plain HTTPS transport on libcurl. Certificate and host-name checks are
// always on, against one shared trust store. Connections and easy handles are
// shared by every request of one transport, from any thread; proxies come
// from the usual environment. Once the process loop runs, a call's transfer
// runs there and the calling thread waits for its answer.
//
// A request that may not be resent (POST, PATCH) is never sent twice: once
// any of its body has gone out, a connection that ends without an answer is
// an error saying the tenant may have carried it out. GET, HEAD, PUT and
// DELETE may be resent once on a fresh connection when a reused one turns
// out dead.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "common/status.h"
#include "transport/easy_handle_pool.h"
#include "transport/policy.h"
#include "transport/trust_store.h"

namespace transport {

// Idle connections older than this are not reused, so that a connection the
// tenant is closing for idleness is not where a request goes.
inline constexpr long kMaxIdleConnectionAgeSeconds = 2;

// One request's transfer, set up on an easy handle of its transport: what
// a blocking wait or an event loop runs, and what its answer is once libcurl
// is done with it. The request and context it was begun with must outlive it.
class CurlExchange {
 public:
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  CURL* easy() const;
  // The answer, or what libcurl's result `code` says went wrong; once only.
  common::StatusOr<Response> Finish(CURLcode code);

 private:
  friend class CurlTransport;
  struct State;
  explicit CurlExchange(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class CurlTransport final : public Transport {
 public:
  // Reads the trust settings from the environment; a bad SSL_CERT_FILE is an error.
  static common::StatusOr<std::shared_ptr<CurlTransport>> Create();
  explicit CurlTransport(std::shared_ptr<TrustStore> trust);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  common::StatusOr<Response> Do(const Request& request, const Context& context) override;
  // Sets a transfer up without running it; an error when it cannot start
  // (a form that cannot be built, a context that has ended).
  common::StatusOr<std::unique_ptr<CurlExchange>> Begin(const Request& request,
                                                        const Context& context);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::shared_ptr<TrustStore> trust_;
  EasyHandlePool handles_;
};

}  // namespace transport
