// The plain HTTPS transport on libcurl. Certificate and host-name checks are
// always on, against one shared trust store. Connections and easy handles are
// shared by every request of one transport, from any thread; proxies come
// from the usual environment.
//
// A request that may not be resent (POST, PATCH) is never sent twice: once
// any of its body has gone out, a connection that ends without an answer is
// an error saying the tenant may have carried it out. GET, HEAD, PUT and
// DELETE may be resent once on a fresh connection when a reused one turns
// out dead.
#pragma once

#include <memory>

#include "common/status.h"
#include "transport/easy_handle_pool.h"
#include "transport/policy.h"
#include "transport/trust_store.h"

namespace transport {

// Idle connections older than this are not reused, so that a connection the
// tenant is closing for idleness is not where a request goes.
inline constexpr long kMaxIdleConnectionAgeSeconds = 2;

class CurlTransport final : public Transport {
 public:
  // Reads the trust settings from the environment; a bad SSL_CERT_FILE is an error.
  static common::StatusOr<std::shared_ptr<CurlTransport>> Create();
  explicit CurlTransport(std::shared_ptr<TrustStore> trust);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  common::StatusOr<Response> Do(const Request& request, const Context& context) override;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::shared_ptr<TrustStore> trust_;
  EasyHandlePool handles_;
};

}  // namespace transport
