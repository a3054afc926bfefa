/*
 * Manages three groups of tenant settings as one resource with a fixed id, each group being a
 * block of at most one element. Reading asks the tenant for all three groups and then records
 * them. Create and update share one path, which goes block by block, sends a request for a block
 * with something new in it, and ends by reading everything back. The schema, the read and the
 * write name the members by the same strings, so a member added to one has to be added to the
 * others.
 */
#include "ossel/resource_ossel_attack_protection.h"

#include <optional>

#include "framework/validators.h"
#include "management/attack_protection.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/written_change.h"

namespace ossel {
namespace {

using management::AttackProtectionManager;
using management::BreachedPasswordDetection;
using management::BruteForceProtection;
using management::SuspiciousIPThrottling;
using management::TextList;
using management::ThrottleRate;
using nlohmann::json;

// The settings exist once per tenant, so the id is a constant: create records it and the lister
// returns the same one.
constexpr const char* kId = "attack-protection";
constexpr const char* kBruteForce = "brute_force_protection";
constexpr const char* kBreachedPassword = "breached_password_detection";
constexpr const char* kSuspiciousIP = "suspicious_ip_throttling";

// Left out, a setting keeps the tenant's value.
framework::Attribute Kept(framework::Attribute attribute) {
  attribute.Optional().Computed();
  return attribute;
}

// The single element of the list is why paths into a block carry an index of 0.
framework::Attribute KeptBlock(framework::Schema schema) {
  return Kept(framework::ListOfBlock(std::move(schema)).MaxItems(1));
}

framework::Attribute Words(std::vector<std::string> words) {
  return Kept(
      framework::SetOf(framework::Type::kString).ValidateWith(framework::OneOf(std::move(words))));
}

// Shared by both stages of the throttling block. Zero is accepted, a negative number is refused.
framework::Schema RateSchema() {
  return {{"max_attempts", Kept(framework::Int().ValidateWith(framework::AtLeast(0)))},
          {"rate", Kept(framework::Int().ValidateWith(framework::AtLeast(0)))}};
}

framework::Schema AttackProtectionSchema() {
  return {
      {kBruteForce,
       KeptBlock({{"enabled", Kept(framework::Bool())},
                  {"shields", Words({"block", "user_notification"})},
                  {"allowlist", Kept(framework::SetOf(framework::Type::kString))},
                  {"mode", Kept(framework::String().ValidateWith(framework::OneOf(
                               {"count_per_identifier_and_ip", "count_per_identifier"})))},
                  {"max_attempts", Kept(framework::Int().ValidateWith(framework::AtLeast(0)))}})},
      {kBreachedPassword,
       KeptBlock(
           {{"enabled", Kept(framework::Bool())},
            {"shields", Words({"block", "user_notification", "admin_notification"})},
            {"admin_notification_frequency", Words({"immediately", "daily", "weekly", "monthly"})},
            {"method",
             Kept(framework::String().ValidateWith(framework::OneOf({"standard", "enhanced"})))},
            {"pre_user_registration",
             KeptBlock({{"shields", Words({"block", "admin_notification"})}})}})},
      {kSuspiciousIP, KeptBlock({{"enabled", Kept(framework::Bool())},
                                 {"shields", Words({"block", "admin_notification"})},
                                 {"allowlist", Kept(framework::SetOf(framework::Type::kString))},
                                 {"pre_login", KeptBlock(RateSchema())},
                                 {"pre_user_registration", KeptBlock(RateSchema())}})},
  };
}

// An absent list is recorded as an empty one, so the two look the same in the state.
json Texts(const TextList& list) { return list ? json(*list) : json::array(); }
// An absent number becomes null rather than 0, which keeps it apart from a real zero. The two
// helpers below do the same for false and the empty string.
json Number(const std::optional<long long>& value) { return value ? json(*value) : json(); }
json Flag(const std::optional<bool>& value) { return value ? json(*value) : json(); }
json Word(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// A missing rate still gives one element, with both members null: [{"max_attempts": null, "rate":
// null}].
json RateElement(const std::optional<ThrottleRate>& rate) {
  const ThrottleRate r = rate.value_or(ThrottleRate{});
  return json::array({{{"max_attempts", Number(r.MaxAttempts)}, {"rate", Number(r.Rate)}}});
}

// All three answers are fetched before the first Set, so a failed request leaves the recorded
// blocks as they were. A 404 is returned like any other error and does not clear the id.
common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const AttackProtectionManager manager(Api(meta));
  auto brute = manager.BruteForce();
  if (!brute.ok()) return brute.status();
  auto breached = manager.BreachedPassword();
  if (!breached.ok()) return breached.status();
  auto suspicious = manager.SuspiciousIP();
  if (!suspicious.ok()) return suspicious.status();

  // One element in each block always, so that a block written empty
  // compares equal.
  d.Set(kBruteForce, json::array({{{"enabled", Flag(brute->Enabled)},
                                   {"shields", Texts(brute->Shields)},
                                   {"allowlist", Texts(brute->Allowlist)},
                                   {"mode", Word(brute->Mode)},
                                   {"max_attempts", Number(brute->MaxAttempts)}}}));
  // Either level of the stage may be absent from the answer. The list then stays unset and is
  // recorded as empty.
  TextList stage_shields;
  if (breached->Stage && breached->Stage->PreUserRegistration) {
    stage_shields = breached->Stage->PreUserRegistration->Shields;
  }
  d.Set(kBreachedPassword,
        json::array(
            {{{"enabled", Flag(breached->Enabled)},
              {"shields", Texts(breached->Shields)},
              {"admin_notification_frequency", Texts(breached->AdminNotificationFrequency)},
              {"method", Word(breached->Method)},
              {"pre_user_registration", json::array({{{"shields", Texts(stage_shields)}}})}}}));
  // An absent stage is replaced by one with no rates, so that both rate blocks below are still
  // recorded with null members.
  const management::SuspiciousIPStage stage =
      suspicious->Stage.value_or(management::SuspiciousIPStage{});
  d.Set(kSuspiciousIP,
        json::array({{{"enabled", Flag(suspicious->Enabled)},
                      {"shields", Texts(suspicious->Shields)},
                      {"allowlist", Texts(suspicious->Allowlist)},
                      {"pre_login", RateElement(stage.PreLogin)},
                      {"pre_user_registration", RateElement(stage.PreUserRegistration)}}}));
  return {};
}

// What one block sends: nothing unless a member it writes is new, then
// every member it writes and nothing else.
class BlockWrites {
 public:
  BlockWrites(const framework::ResourceData& d, std::string block)
      : d_(d), block_(std::move(block)) {}

  // Whether any of the members (paths under the block) that are written is new.
  bool Changed(std::initializer_list<const char*> members) const {
    // One new member is enough. If just the mode changed, the caller goes on to send the mode
    // together with the other written members of that block.
    for (const char* member : members) {
      if (SendsWritten(d_, Path(member))) return true;
    }
    return false;
  }

  // This getter and the three below leave the output unset when the member is not written, which
  // keeps it apart from a written false, 0 or empty text.
  void Flag(const char* member, std::optional<bool>& out) const {
    if (IsWritten(d_, Path(member))) out = d_.Get(Path(member)).get<bool>();
  }
  void Word(const char* member, std::optional<std::string>& out) const {
    if (IsWritten(d_, Path(member))) out = d_.Get(Path(member)).get<std::string>();
  }
  void Number(const char* member, std::optional<long long>& out) const {
    if (IsWritten(d_, Path(member))) out = d_.Get(Path(member)).get<long long>();
  }
  // A set written empty gives a list that is present but has no elements, while one not written
  // leaves the output unset.
  void Texts(const char* member, TextList& out) const {
    if (!IsWritten(d_, Path(member))) return;
    std::vector<std::string> texts;
    for (const auto& text : d_.Get(Path(member))) texts.push_back(text.get<std::string>());
    out = std::move(texts);
  }
  bool Written(const char* member) const { return IsWritten(d_, Path(member)); }

 private:
  // The member may itself be a path: "mode" gives "brute_force_protection.0.mode", and
  // "pre_login.0.rate" gives "suspicious_ip_throttling.0.pre_login.0.rate".
  std::string Path(const char* member) const { return block_ + ".0." + member; }

  // Held by reference, so the resource data must outlive this object.
  const framework::ResourceData& d_;
  std::string block_;
};

// With just one of the two members written, the rate is returned with the other unset. With
// neither, there is no rate at all, so the caller can leave the stage out.
std::optional<ThrottleRate> WrittenRate(const BlockWrites& block, const std::string& stage) {
  if (!block.Written((stage + ".0.max_attempts").c_str()) &&
      !block.Written((stage + ".0.rate").c_str())) {
    return std::nullopt;
  }
  ThrottleRate rate;
  block.Number((stage + ".0.max_attempts").c_str(), rate.MaxAttempts);
  block.Number((stage + ".0.rate").c_str(), rate.Rate);
  return rate;
}

// The blocks go out as separate requests in a fixed order, with no rollback. If the second fails,
// the first has already taken effect, the third is not sent and nothing is read back.
common::Status Apply(framework::ResourceData& d, const std::any& meta) {
  const AttackProtectionManager manager(Api(meta));
  // Each list given to Changed must name every member copied below it, since a change to an
  // unlisted member alone would send nothing.
  if (const BlockWrites block(d, kBruteForce);
      block.Changed({"enabled", "shields", "allowlist", "mode", "max_attempts"})) {
    BruteForceProtection settings;
    block.Flag("enabled", settings.Enabled);
    block.Texts("shields", settings.Shields);
    block.Texts("allowlist", settings.Allowlist);
    block.Word("mode", settings.Mode);
    block.Number("max_attempts", settings.MaxAttempts);
    if (auto status = manager.UpdateBruteForce(settings); !status.ok()) return status;
  }
  if (const BlockWrites block(d, kBreachedPassword);
      block.Changed({"enabled", "shields", "admin_notification_frequency", "method",
                     "pre_user_registration.0.shields"})) {
    BreachedPasswordDetection settings;
    block.Flag("enabled", settings.Enabled);
    block.Texts("shields", settings.Shields);
    block.Texts("admin_notification_frequency", settings.AdminNotificationFrequency);
    block.Word("method", settings.Method);
    // The stage is attached when its shields are written, so an unwritten one is not sent as an
    // empty stage.
    if (block.Written("pre_user_registration.0.shields")) {
      management::StageShields stage;
      block.Texts("pre_user_registration.0.shields", stage.Shields);
      settings.Stage = management::BreachedPasswordStage{stage};
    }
    if (auto status = manager.UpdateBreachedPassword(settings); !status.ok()) return status;
  }
  if (const BlockWrites block(d, kSuspiciousIP); block.Changed(
          {"enabled", "shields", "allowlist", "pre_login.0.max_attempts", "pre_login.0.rate",
           "pre_user_registration.0.max_attempts", "pre_user_registration.0.rate"})) {
    SuspiciousIPThrottling settings;
    block.Flag("enabled", settings.Enabled);
    block.Texts("shields", settings.Shields);
    block.Texts("allowlist", settings.Allowlist);
    auto pre_login = WrittenRate(block, "pre_login");
    auto pre_registration = WrittenRate(block, "pre_user_registration");
    // One written rate is enough to send the stage; the other then goes along as unset.
    if (pre_login || pre_registration) {
      settings.Stage = management::SuspiciousIPStage{pre_login, pre_registration};
    }
    if (auto status = manager.UpdateSuspiciousIP(settings); !status.ok()) return status;
  }
  // Runs even when no block was sent, so members left out of the configuration are recorded with
  // the tenant's values.
  return Read(d, meta);
}

// The id is set before the requests, so it stays on the resource data even when one of them fails
// partway.
common::Status Create(framework::ResourceData& d, const std::any& meta) {
  d.SetId(kId);
  return Apply(d, meta);
}

// The settings cannot be deleted: the handle is forgotten, the tenant keeps them.
common::Status Forget(framework::ResourceData& d, const std::any&) {
  d.SetId("");
  return {};
}

}  // namespace

// Apply serves directly as the update. Import takes the id as given, and since Read never looks at
// it, the same tenant settings are read whatever id was typed.
framework::Resource newAttackProtection() {
  return ResourceOf(AttackProtectionSchema(), Create, Read, Apply, Forget);
}

// Answers without asking the tenant, because the settings are a single object whose id is known.
common::StatusOr<std::vector<std::string>> ListAttackProtection(const std::any&) {
  return std::vector<std::string>{kId};
}

}  // namespace ossel
