// Attack protection: the tenant's three settings objects against brute force,
// breached passwords and suspicious addresses, each read and patched on its
// own path. An absent member is left as the tenant holds it; an empty list
// goes out as [] to clear it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/wire.h"

namespace management {

// A forward declaration is enough because the manager just stores a reference; the .cpp includes
// the full type.
class Management;

using TextList = std::optional<wire::List<std::string>>;

// The optional around each value separates unset from a real false, zero or empty list. Setting
// Enabled to false therefore sends "enabled": false, while leaving it unset sends nothing.
#define OSSEL_BRUTE_FORCE_PROTECTION_FIELDS(X)             \
  X(std::optional<bool>, Enabled, "enabled", kOmitAbsent)  \
  X(TextList, Shields, "shields", kOmitAbsent)             \
  X(TextList, Allowlist, "allowlist", kOmitAbsent)         \
  X(std::optional<std::string>, Mode, "mode", kOmitAbsent) \
  X(std::optional<long long>, MaxAttempts, "max_attempts", kOmitAbsent)

// Serves both as the answer to a read and as the body of a patch. Passing back a record that was
// just read sends every member it holds, so to change one setting, start from an empty record and
// set that member alone.
struct BruteForceProtection {
  OSSEL_RECORD_BODY(BruteForceProtection, OSSEL_BRUTE_FORCE_PROTECTION_FIELDS)
};

#define OSSEL_STAGE_SHIELDS_FIELDS(X) X(TextList, Shields, "shields", kOmitAbsent)

// Shields for a single stage, kept apart from the top-level shields of the record that contains
// it.
struct StageShields {
  OSSEL_RECORD_BODY(StageShields, OSSEL_STAGE_SHIELDS_FIELDS)
};

// The wire name is hyphenated, so it differs from the C++ member name. Clearing this stage's
// shields needs every level present: {"stage":{"pre-user-registration":{"shields":[]}}}.
#define OSSEL_BREACHED_PASSWORD_STAGE_FIELDS(X) \
  X(std::optional<StageShields>, PreUserRegistration, "pre-user-registration", kOmitAbsent)

struct BreachedPasswordStage {
  OSSEL_RECORD_BODY(BreachedPasswordStage, OSSEL_BREACHED_PASSWORD_STAGE_FIELDS)
};

// Despite its singular name, admin_notification_frequency is a list and follows the same unset or
// empty rule as the shields.
#define OSSEL_BREACHED_PASSWORD_DETECTION_FIELDS(X)                                    \
  X(std::optional<bool>, Enabled, "enabled", kOmitAbsent)                              \
  X(TextList, Shields, "shields", kOmitAbsent)                                         \
  X(TextList, AdminNotificationFrequency, "admin_notification_frequency", kOmitAbsent) \
  X(std::optional<std::string>, Method, "method", kOmitAbsent)                         \
  X(std::optional<BreachedPasswordStage>, Stage, "stage", kOmitAbsent)

struct BreachedPasswordDetection {
  OSSEL_RECORD_BODY(BreachedPasswordDetection, OSSEL_BREACHED_PASSWORD_DETECTION_FIELDS)
};

// The two numbers are independently optional: setting MaxAttempts to 10 alone sends
// {"max_attempts":10}.
#define OSSEL_THROTTLE_RATE_FIELDS(X)                                   \
  X(std::optional<long long>, MaxAttempts, "max_attempts", kOmitAbsent) \
  X(std::optional<long long>, Rate, "rate", kOmitAbsent)

struct ThrottleRate {
  OSSEL_RECORD_BODY(ThrottleRate, OSSEL_THROTTLE_RATE_FIELDS)
};

// Each stage carries its own rate, so one can be patched while the other stays unset and is left
// out of the body.
#define OSSEL_SUSPICIOUS_IP_STAGE_FIELDS(X)                          \
  X(std::optional<ThrottleRate>, PreLogin, "pre-login", kOmitAbsent) \
  X(std::optional<ThrottleRate>, PreUserRegistration, "pre-user-registration", kOmitAbsent)

struct SuspiciousIPStage {
  OSSEL_RECORD_BODY(SuspiciousIPStage, OSSEL_SUSPICIOUS_IP_STAGE_FIELDS)
};

#define OSSEL_SUSPICIOUS_IP_THROTTLING_FIELDS(X)          \
  X(std::optional<bool>, Enabled, "enabled", kOmitAbsent) \
  X(TextList, Shields, "shields", kOmitAbsent)            \
  X(TextList, Allowlist, "allowlist", kOmitAbsent)        \
  X(std::optional<SuspiciousIPStage>, Stage, "stage", kOmitAbsent)

struct SuspiciousIPThrottling {
  OSSEL_RECORD_BODY(SuspiciousIPThrottling, OSSEL_SUSPICIOUS_IP_THROTTLING_FIELDS)
};

// Holds a reference to the management client and no other state, so the client must outlive the
// manager.
class AttackProtectionManager {
 public:
  explicit AttackProtectionManager(const Management& management) : management_(management) {}

  common::StatusOr<BruteForceProtection> BruteForce() const;
  // PATCH; fills the record from the answer.
  common::Status UpdateBruteForce(BruteForceProtection& settings) const;
  common::StatusOr<BreachedPasswordDetection> BreachedPassword() const;
  common::Status UpdateBreachedPassword(BreachedPasswordDetection& settings) const;
  common::StatusOr<SuspiciousIPThrottling> SuspiciousIP() const;
  common::Status UpdateSuspiciousIP(SuspiciousIPThrottling& settings) const;

 private:
  const Management& management_;
};

}  // namespace management
