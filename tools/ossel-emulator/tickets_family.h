// POST /tickets/email-verification and /tickets/password-change: one-time links.
#pragma once

#include "family.h"

namespace ossel_emulator {

class TicketsFamily : public Family {
 public:
  std::string_view root() const override { return "tickets"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override {}
};

}  // namespace ossel_emulator
