/*
 * Reads and patches three independent settings objects, each at a fixed path under one root and
 * with no id. Every getter starts from a new record and returns it filled, and every update passes
 * the caller's record to the request as both body and destination. Nothing is cached between
 * calls, so each one is a separate round trip.
 */
#include "management/attack_protection.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {
namespace {

constexpr const char* kRoot = "attack-protection";
constexpr const char* kBruteForce = "brute-force-protection";
constexpr const char* kBreachedPassword = "breached-password-detection";
constexpr const char* kSuspiciousIP = "suspicious-ip-throttling";

}  // namespace

common::StatusOr<BruteForceProtection> AttackProtectionManager::BruteForce() const {
  return ReadNewRecord<BruteForceProtection>(management_, "GET",
                                             management_.uri(kRoot, kBruteForce));
}

// After success the settings hold what the tenant answered, so a caller needing the values it sent
// must keep a copy.
common::Status AttackProtectionManager::UpdateBruteForce(BruteForceProtection& settings) const {
  return management_.request("PATCH", management_.uri(kRoot, kBruteForce), &settings);
}

common::StatusOr<BreachedPasswordDetection> AttackProtectionManager::BreachedPassword() const {
  return ReadNewRecord<BreachedPasswordDetection>(management_, "GET",
                                                  management_.uri(kRoot, kBreachedPassword));
}

common::Status AttackProtectionManager::UpdateBreachedPassword(
    BreachedPasswordDetection& settings) const {
  return management_.request("PATCH", management_.uri(kRoot, kBreachedPassword), &settings);
}

common::StatusOr<SuspiciousIPThrottling> AttackProtectionManager::SuspiciousIP() const {
  return ReadNewRecord<SuspiciousIPThrottling>(management_, "GET",
                                               management_.uri(kRoot, kSuspiciousIP));
}

common::Status AttackProtectionManager::UpdateSuspiciousIP(SuspiciousIPThrottling& settings) const {
  return management_.request("PATCH", management_.uri(kRoot, kSuspiciousIP), &settings);
}

}  // namespace management
