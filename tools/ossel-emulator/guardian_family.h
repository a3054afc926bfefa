// /guardian/factors: each multi-factor factor's state, the SMS templates and
// the SMS (Twilio) and push (SNS) providers, whose secrets are never read back.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class GuardianFamily : public Family {
 public:
  GuardianFamily() { Reset(); }

  std::string_view root() const override { return "guardian"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse ListFactors();
  ApiResponse EnableFactor(const std::string& name, const ApiRequest& request);
  struct Shape;  // the members one settings object takes
  // GET or PUT (a whole replacement) of one stored settings object.
  ApiResponse Settings(const ApiRequest& request, const Shape& shape, nlohmann::json& stored);

  std::mutex mutex_;
  std::map<std::string, bool> enabled_;  // factor name -> on
  nlohmann::json sms_templates_;
  nlohmann::json twilio_;
  nlohmann::json sns_;
};

}  // namespace ossel_emulator
