// GET/POST /blacklists/tokens: the revoked token IDs, per audience.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "family.h"

namespace ossel_emulator {

class BlacklistsFamily : public Family {
 public:
  std::string_view root() const override { return "blacklists"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> tokens_;  // aud, jti in revocation order
};

}  // namespace ossel_emulator
