// Multi-factor settings: each factor's state, the SMS templates and the
// SMS and push providers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

// Declares the records and sub-managers behind a tenant's multi-factor settings. Each field table
// drives one record struct, and the manager classes carry those records to and from the tenant
// through a shared Management client. Callers start at GuardianManager and step through its public
// members, as in guardian.MultiFactor.SMS.Enable(true). The managers keep only a reference to the
// client, so it must outlive them all.
class Management;

// Each row gives X a type, a member name, a JSON key and a rule for leaving the field out. The
// preprocessor splits rows at commas, so a type with a bare comma, such as a two-argument
// template, would not fit in one argument. A // comment inside the table would swallow the rows
// after it, because the backslashes join the lines first.
#define OSSEL_MULTI_FACTOR_FIELDS(X)                      \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty)  \
  X(std::optional<std::string>, Name, "name", kOmitEmpty) \
  X(std::optional<bool>, TrialExpired, "trial_expired", kOmitEmpty)

struct MultiFactor {
  OSSEL_RECORD_BODY(MultiFactor, OSSEL_MULTI_FACTOR_FIELDS)
};

// Both messages are optional, so an update can carry one and leave the other out of the body.
#define OSSEL_MULTI_FACTOR_SMS_TEMPLATE_FIELDS(X)                                    \
  X(std::optional<std::string>, EnrollmentMessage, "enrollment_message", kOmitEmpty) \
  X(std::optional<std::string>, VerificationMessage, "verification_message", kOmitEmpty)

struct MultiFactorSMSTemplate {
  OSSEL_RECORD_BODY(MultiFactorSMSTemplate, OSSEL_MULTI_FACTOR_SMS_TEMPLATE_FIELDS)
};

// From and MessagingServiceSid are separate optional fields; nothing in the record makes them
// exclude each other.
#define OSSEL_MULTI_FACTOR_PROVIDER_TWILIO_FIELDS(X)                                      \
  X(std::optional<std::string>, From, "from", kOmitEmpty)                                 \
  X(std::optional<std::string>, MessagingServiceSid, "messaging_service_sid", kOmitEmpty) \
  X(std::optional<std::string>, AuthToken, "auth_token", kOmitEmpty)                      \
  X(std::optional<std::string>, SID, "sid", kOmitEmpty)

struct MultiFactorProviderTwilio {
  OSSEL_RECORD_BODY(MultiFactorProviderTwilio, OSSEL_MULTI_FACTOR_PROVIDER_TWILIO_FIELDS)
};

// Member names and JSON keys differ here: SecretAccessKeyID travels as aws_secret_access_key. The
// key is what the tenant sees, so renaming a member leaves the wire format alone while editing a
// key changes it.
#define OSSEL_MULTI_FACTOR_PROVIDER_AMAZON_SNS_FIELDS(X)                                         \
  X(std::optional<std::string>, AccessKeyID, "aws_access_key_id", kOmitEmpty)                    \
  X(std::optional<std::string>, SecretAccessKeyID, "aws_secret_access_key", kOmitEmpty)          \
  X(std::optional<std::string>, Region, "aws_region", kOmitEmpty)                                \
  X(std::optional<std::string>, APNSPlatformApplicationARN, "sns_apns_platform_application_arn", \
    kOmitEmpty)                                                                                  \
  X(std::optional<std::string>, GCMPlatformApplicationARN, "sns_gcm_platform_application_arn",   \
    kOmitEmpty)

struct MultiFactorProviderAmazonSNS {
  OSSEL_RECORD_BODY(MultiFactorProviderAmazonSNS, OSSEL_MULTI_FACTOR_PROVIDER_AMAZON_SNS_FIELDS)
};

// Each factor's Enable sends a body of exactly {"enabled": on}, false included.

class MultiFactorSMS {
 public:
  explicit MultiFactorSMS(const Management& management) : management_(management) {}

  common::Status Enable(bool on) const;
  common::StatusOr<MultiFactorSMSTemplate> Template() const;
  // PUT; fills template_ from the answer.
  common::Status UpdateTemplate(MultiFactorSMSTemplate& template_) const;
  common::StatusOr<MultiFactorProviderTwilio> Twilio() const;
  // PUT; fills provider from the answer.
  common::Status UpdateTwilio(MultiFactorProviderTwilio& provider) const;

 private:
  // A reference member makes the class copyable but not assignable; a copy talks through the same
  // client.
  const Management& management_;
};

// Push has its own provider record, so its settings are read and written apart from the SMS ones.
class MultiFactorPush {
 public:
  explicit MultiFactorPush(const Management& management) : management_(management) {}

  common::Status Enable(bool on) const;
  common::StatusOr<MultiFactorProviderAmazonSNS> AmazonSNS() const;
  // PUT; fills provider from the answer.
  common::Status UpdateAmazonSNS(MultiFactorProviderAmazonSNS& provider) const;

 private:
  const Management& management_;
};

// Email, DUO and OTP have no provider or template calls here; switching the factor on or off is
// all they offer.
class MultiFactorEmail {
 public:
  explicit MultiFactorEmail(const Management& management) : management_(management) {}
  common::Status Enable(bool on) const;

 private:
  const Management& management_;
};

class MultiFactorDUO {
 public:
  explicit MultiFactorDUO(const Management& management) : management_(management) {}
  common::Status Enable(bool on) const;

 private:
  const Management& management_;
};

class MultiFactorOTP {
 public:
  explicit MultiFactorOTP(const Management& management) : management_(management) {}
  common::Status Enable(bool on) const;

 private:
  const Management& management_;
};

class MultiFactorManager {
 public:
  // Each sub-manager is bound to the constructor's parameter, not to management_. That member is
  // declared last and so is initialised last; passing it to the others would read a reference not
  // yet bound.
  explicit MultiFactorManager(const Management& management)
      : SMS(management),
        Push(management),
        Email(management),
        DUO(management),
        OTP(management),
        management_(management) {}

  // Every factor's state; sends only the caller's options.
  common::StatusOr<std::vector<MultiFactor>> List(std::vector<ListOption> options = {}) const;

  MultiFactorSMS SMS;
  MultiFactorPush Push;
  MultiFactorEmail Email;
  MultiFactorDUO DUO;
  MultiFactorOTP OTP;

 private:
  const Management& management_;
};

class GuardianManager {
 public:
  explicit GuardianManager(const Management& management) : MultiFactor(management) {}

  // The member shares its name with the MultiFactor record, so inside this class the plain name
  // means the member and the record needs its qualified name.
  MultiFactorManager MultiFactor;
};

}  // namespace management
