/*
 * Reads and changes the multi-factor settings under guardian/factors. The Enable methods share one
 * helper and differ only in the path segment they pass, while templates and provider settings are
 * read with GET and written with PUT at the same deeper path. Those writes send the caller's
 * object and decode the answer into it.
 */
#include "management/multi_factor.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {
namespace {

// The answer is decoded into the local body and dropped with it; callers get only the status. For
// "sms" and true, a PUT goes to guardian/factors/sms with Enabled set to true.
common::Status EnableFactor(const Management& management, const char* factor, bool on) {
  MultiFactor body;
  body.Enabled = on;
  return management.request("PUT", management.uri("guardian", "factors", factor), &body);
}

}  // namespace

common::StatusOr<std::vector<MultiFactor>> MultiFactorManager::List(
    std::vector<ListOption> options) const {
  return ReadRecord<std::vector<MultiFactor>>(management_,
                                              management_.uri("guardian", "factors") + q(options));
}

common::Status MultiFactorSMS::Enable(bool on) const {
  return EnableFactor(management_, "sms", on);
}

common::StatusOr<MultiFactorSMSTemplate> MultiFactorSMS::Template() const {
  return ReadNewRecord<MultiFactorSMSTemplate>(
      management_, "GET", management_.uri("guardian", "factors", "sms", "templates"));
}

// The object is both request and result: after a success with a body it has been decoded from the
// answer, and after a 204 it is as the caller passed it in.
common::Status MultiFactorSMS::UpdateTemplate(MultiFactorSMSTemplate& template_) const {
  return management_.request("PUT", management_.uri("guardian", "factors", "sms", "templates"),
                             &template_);
}

common::StatusOr<MultiFactorProviderTwilio> MultiFactorSMS::Twilio() const {
  return ReadNewRecord<MultiFactorProviderTwilio>(
      management_, "GET", management_.uri("guardian", "factors", "sms", "providers", "twilio"));
}

common::Status MultiFactorSMS::UpdateTwilio(MultiFactorProviderTwilio& provider) const {
  return management_.request(
      "PUT", management_.uri("guardian", "factors", "sms", "providers", "twilio"), &provider);
}

common::Status MultiFactorPush::Enable(bool on) const {
  // The hyphen is a character PathEscape keeps, so this segment appears in the URL unchanged.
  return EnableFactor(management_, "push-notification", on);
}

common::StatusOr<MultiFactorProviderAmazonSNS> MultiFactorPush::AmazonSNS() const {
  return ReadNewRecord<MultiFactorProviderAmazonSNS>(
      management_, "GET",
      management_.uri("guardian", "factors", "push-notification", "providers", "sns"));
}

common::Status MultiFactorPush::UpdateAmazonSNS(MultiFactorProviderAmazonSNS& provider) const {
  return management_.request(
      "PUT", management_.uri("guardian", "factors", "push-notification", "providers", "sns"),
      &provider);
}

common::Status MultiFactorEmail::Enable(bool on) const {
  return EnableFactor(management_, "email", on);
}

common::Status MultiFactorDUO::Enable(bool on) const {
  return EnableFactor(management_, "duo", on);
}

common::Status MultiFactorOTP::Enable(bool on) const {
  return EnableFactor(management_, "otp", on);
}

}  // namespace management
