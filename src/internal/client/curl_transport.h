// The plain HTTPS transport on libcurl. Certificate and host-name checks are
// always on. Connections are shared by every request of one
// transport, from any thread; proxies come from the usual environment.
#pragma once

#include <memory>

#include "internal/client/policy.h"
#include "internal/client/trust_store.h"

namespace internal::client {

class CurlTransport final : public Transport {
 public:
  // Reads the trust settings from the environment.
  static std::shared_ptr<CurlTransport> Create();
  explicit CurlTransport(TrustStore trust);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  common::StatusOr<Response> Do(const Request& request, const Context& context) override;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  TrustStore trust_;
};

}  // namespace internal::client
