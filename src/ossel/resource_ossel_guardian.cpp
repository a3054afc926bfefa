/*
 * Maps one configuration object onto several multi-factor endpoints: the factor switches, the SMS
 * message templates, and the Twilio and Amazon SNS providers. On the way out, BuildGuardian turns
 * the resource data into a Guardian, and GuardianSettings::Update sends the settings objects
 * before the switches. On the way in, GuardianSettings::Read gathers the endpoints into the same
 * struct and ReadBlocks writes the nested blocks to the state. The member tables tie attribute
 * paths to record members, so that collecting and sending a settings object walk the same list.
 */
#include "ossel/resource_ossel_guardian.h"

#include <re2/re2.h>

#include <functional>
#include <map>
#include <optional>

#include "framework/validators.h"
#include "management/multi_factor.h"
#include "ossel/singleton_type.h"
#include "ossel/wire_binding.h"
#include "ossel/written_change.h"

namespace ossel {
namespace {

using management::MultiFactorManager;
using management::MultiFactorProviderAmazonSNS;
using management::MultiFactorProviderTwilio;
using management::MultiFactorSMSTemplate;
using nlohmann::json;

// Both newGuardian and ListGuardian use this id; they must agree for an imported handle to be the
// one the resource manages.
constexpr const char* kId = "guardian";

// Optional and computed together: a value left out of the configuration keeps what is recorded and
// is not planned as a removal.
framework::Attribute Kept(framework::Attribute attribute) {
  attribute.Optional().Computed();
  return attribute;
}

// At most one element, which is why the paths below go through index 0, as in sms.0.twilio.0.sid.
framework::Attribute KeptBlock(framework::Schema schema) {
  return Kept(framework::ListOfBlock(std::move(schema)).MaxItems(1));
}

// "" passes every pattern: an emptied value that is written is sent.
framework::Attribute KeptText(const RE2& pattern, std::string message) {
  return Kept(
      framework::String().ValidateWith(framework::MatchesPattern(pattern, std::move(message))));
}

// Never read back: the configuration's value is kept, and left out, the
// value recorded before.
framework::Attribute Secret() { return Kept(framework::String().Sensitive()); }

framework::Schema TwilioSchema() {
  // RE2 objects cannot be copied, so static storage keeps them alive for a validator that still
  // refers to them after the return. The optional group around each pattern is what lets "" match.
  // Here +4420 passes, while +0123 fails on its leading zero and 4420 on the missing plus.
  static const RE2 phone("^(\\+[1-9][0-9]{1,14})?$");
  static const RE2 service("^(MG[0-9A-Fa-f]{32})?$");
  static const RE2 account("^(AC[0-9A-Fa-f]{32})?$");
  return {
      {"from", KeptText(phone, "a phone number is written +<country code><number>")},
      {"messaging_service_sid",
       KeptText(service, "a messaging service SID is MG and 32 hexadecimal digits")},
      {"auth_token", Secret()},
      {"sid", KeptText(account, "an account SID is AC and 32 hexadecimal digits")},
  };
}

framework::Schema AmazonSnsSchema() {
  // Two letters, one or more lower-case words and a number, joined by hyphens: us-gov-west-1
  // passes, us-east fails for want of the number.
  static const RE2 region("^([a-z]{2}(-[a-z]+)+-[0-9]+)?$");
  // The last part, the name, may hold further slashes but no white space.
  static const RE2 arn("^(arn:aws:sns:[a-z0-9-]+:[0-9]{12}:app/[A-Z_]+/[^\\s]+)?$");
  const std::string arn_message = "expected arn:aws:sns:<region>:<account>:app/<platform>/<name>";
  return {
      {"aws_access_key_id", Kept(framework::String())},
      {"aws_secret_access_key", Secret()},
      {"aws_region", KeptText(region, "a region is written like us-east-1")},
      {"sns_apns_platform_application_arn", KeptText(arn, arn_message)},
      {"sns_gcm_platform_application_arn", KeptText(arn, arn_message)},
  };
}

// The settings objects of one kind the tenant replaces whole: each member's
// attribute path with its record member.
template <class Record>
using Members = std::vector<std::pair<std::string, std::optional<std::string> Record::*>>;

// The paths are plain strings that must match the attribute names in GuardianFields; the compiler
// cannot check them. A member absent from its table would go back to the tenant just as it was
// fetched.
const Members<MultiFactorSMSTemplate>& TemplateMembers() {
  static const Members<MultiFactorSMSTemplate> members = {
      {"sms.0.enrollment_message", &MultiFactorSMSTemplate::EnrollmentMessage},
      {"sms.0.verification_message", &MultiFactorSMSTemplate::VerificationMessage}};
  return members;
}

const Members<MultiFactorProviderTwilio>& TwilioMembers() {
  using Twilio = MultiFactorProviderTwilio;
  static const Members<Twilio> members = {
      {"sms.0.twilio.0.from", &Twilio::From},
      {"sms.0.twilio.0.messaging_service_sid", &Twilio::MessagingServiceSid},
      {"sms.0.twilio.0.auth_token", &Twilio::AuthToken},
      {"sms.0.twilio.0.sid", &Twilio::SID}};
  return members;
}

const Members<MultiFactorProviderAmazonSNS>& SnsMembers() {
  using Sns = MultiFactorProviderAmazonSNS;
  static const Members<Sns> members = {
      {"push.0.amazon_sns.0.aws_access_key_id", &Sns::AccessKeyID},
      {"push.0.amazon_sns.0.aws_secret_access_key", &Sns::SecretAccessKeyID},
      {"push.0.amazon_sns.0.aws_region", &Sns::Region},
      {"push.0.amazon_sns.0.sns_apns_platform_application_arn", &Sns::APNSPlatformApplicationARN},
      {"push.0.amazon_sns.0.sns_gcm_platform_application_arn", &Sns::GCMPlatformApplicationARN}};
  return members;
}

// What goes over the tenant's current settings object: the written values
// replace the tenant's, and the state's copy of the rest fills only what the
// tenant withholds (its secrets); none goes when the state holds none.
template <class Record>
struct Laid {
  Record written;
  Record kept;
};

// Nothing when no written member is new.
template <class Record>
std::optional<Laid<Record>> LaidOver(const framework::ResourceData& d,
                                     const Members<Record>& members) {
  bool changed = false;
  // One new member is enough to send the whole object: when only sms.0.twilio.0.from changes, the
  // recorded sid and auth_token are still collected below.
  for (const auto& [path, member] : members) changed = changed || SendsWritten(d, path);
  if (!changed) return std::nullopt;
  Laid<Record> laid;
  for (const auto& [path, member] : members) {
    const json value = d.Get(path);
    // A null value leaves the member unset in both records, so PutLaid does not touch it.
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    // A written text counts even when it is empty, so a value can be emptied on purpose. An
    // unwritten empty text is dropped, as it has nothing to fill in.
    if (IsWritten(d, path)) {
      laid.written.*member = text;
    } else if (!text.empty()) {
      laid.kept.*member = text;
    }
  }
  return laid;
}

// Fetches the tenant's object, lays the values over it and puts it back, so that members the
// configuration does not mention survive a put that replaces everything. A failed fetch is
// returned before anything is sent.
template <class Record, class CurrentFn, class PutFn>
common::Status PutLaid(const std::optional<Laid<Record>>& laid, const Members<Record>& members,
                       CurrentFn&& current, PutFn&& put) {
  if (!laid) return {};
  common::StatusOr<Record> record = current();
  if (!record.ok()) return record.status();
  for (const auto& [path, member] : members) {
    std::optional<std::string>& sent = (*record).*member;
    // Say the tenant answers from as +4420 and no auth_token. A written from of +4430 replaces the
    // first, and a recorded auth_token fills the second. A from that is merely recorded is
    // ignored, because the tenant's own value may be newer.
    if (laid->written.*member) {
      sent = laid->written.*member;
    } else if (!sent && laid->kept.*member) {
      sent = laid->kept.*member;
    }
  }
  return put(*record);
}

// The multi-factor settings across their endpoints: what a read finds, and
// what an apply sends.
struct Guardian {
  // Each factor's state: absent when the tenant lists no such factor, or,
  // sent, when nothing written is new.
  std::optional<bool> Email;
  std::optional<bool> DUO;
  std::optional<bool> OTP;
  std::optional<bool> SMS;
  std::optional<bool> Push;
  // Read.
  MultiFactorSMSTemplate Templates;
  MultiFactorProviderTwilio Twilio;
  MultiFactorProviderAmazonSNS AmazonSNS;
  // Sent.
  std::optional<Laid<MultiFactorSMSTemplate>> LaidTemplates;
  std::optional<Laid<MultiFactorProviderTwilio>> LaidTwilio;
  std::optional<Laid<MultiFactorProviderAmazonSNS>> LaidAmazonSNS;
};

// Update is a series of separate requests, not a transaction: when one fails, those before it stay
// applied.
class GuardianSettings {
 public:
  explicit GuardianSettings(const management::Management& api) : manager_(api) {}

  // The first endpoint that fails ends the read, so a caller gets either the complete settings or
  // a status, not a half-filled struct.
  common::StatusOr<Guardian> Read() const {
    auto factors = manager_.List();
    if (!factors.ok()) return factors.status();
    std::map<std::string, bool> on;
    for (const auto& factor : *factors) {
      // An entry without a name is skipped, and a named one without a flag counts as off.
      if (factor.Name) on[*factor.Name] = factor.Enabled.value_or(false);
    }
    // Keeps a factor that is off (false) apart from one the tenant does not list (nullopt).
    // Checking count first also keeps on[name] from adding an entry.
    const auto enabled = [&](const char* name) {
      return on.count(name) ? std::optional<bool>(on[name]) : std::nullopt;
    };
    Guardian guardian;
    guardian.Email = enabled("email");
    guardian.DUO = enabled("duo");
    guardian.OTP = enabled("otp");
    guardian.SMS = enabled("sms");
    // The tenant's name for this factor differs from the attribute, which is plain "push".
    guardian.Push = enabled("push-notification");
    auto templates = manager_.SMS.Template();
    if (!templates.ok()) return templates.status();
    guardian.Templates = *templates;
    auto twilio = manager_.SMS.Twilio();
    if (!twilio.ok()) return twilio.status();
    guardian.Twilio = *twilio;
    auto sns = manager_.Push.AmazonSNS();
    if (!sns.ok()) return sns.status();
    guardian.AmazonSNS = *sns;
    return guardian;
  }

  // Settings first, so that a factor is switched on with its provider in place.
  common::Status Update(Guardian& guardian) const {
    // An error in this or either of the next two steps returns before any factor is switched. The
    // fetch runs inside PutLaid, so nothing is requested when there is nothing to lay over.
    if (auto status = PutLaid(
            guardian.LaidTemplates, TemplateMembers(), [&] { return manager_.SMS.Template(); },
            [&](MultiFactorSMSTemplate& t) { return manager_.SMS.UpdateTemplate(t); });
        !status.ok()) {
      return status;
    }
    if (auto status = PutLaid(
            guardian.LaidTwilio, TwilioMembers(), [&] { return manager_.SMS.Twilio(); },
            [&](MultiFactorProviderTwilio& p) { return manager_.SMS.UpdateTwilio(p); });
        !status.ok()) {
      return status;
    }
    if (auto status = PutLaid(
            guardian.LaidAmazonSNS, SnsMembers(), [&] { return manager_.Push.AmazonSNS(); },
            [&](MultiFactorProviderAmazonSNS& p) { return manager_.Push.UpdateAmazonSNS(p); });
        !status.ok()) {
      return status;
    }
    for (const auto& [on, enable] : Switches(guardian)) {
      // This tests presence, not the value: an absent switch is skipped and leaves the factor as
      // it is, while false passes and is sent to switch it off.
      if (!on) continue;
      if (auto status = enable(*on); !status.ok()) return status;
    }
    return {};
  }

 private:
  // Pairs each wanted state with the call that applies it, in the order Update sends them. The
  // functions hold this, so the list must not outlive the object.
  std::vector<std::pair<std::optional<bool>, std::function<common::Status(bool)>>> Switches(
      const Guardian& g) const {
    return {{g.Email, [this](bool on) { return manager_.Email.Enable(on); }},
            {g.DUO, [this](bool on) { return manager_.DUO.Enable(on); }},
            {g.OTP, [this](bool on) { return manager_.OTP.Enable(on); }},
            {g.SMS, [this](bool on) { return manager_.SMS.Enable(on); }},
            {g.Push, [this](bool on) { return manager_.Push.Enable(on); }}};
  }

  MultiFactorManager manager_;
};

// An absent value becomes JSON null, which keeps it apart from an empty text here and from false
// in Flag.
json Text(const std::optional<std::string>& value) { return value ? json(*value) : json(); }
json Flag(const std::optional<bool>& value) { return value ? json(*value) : json(); }

// Only email, duo and otp are bound to members. The two blocks give just their schema, so a new
// setting inside them also needs a place in ReadBlocks and in BuildGuardian or a member table.
const Binding<Guardian>& GuardianFields() {
  static const Binding<Guardian> fields = {
      {"email", Kept(framework::Bool()), &Guardian::Email, WrittenBool},
      {"duo", Kept(framework::Bool()), &Guardian::DUO, WrittenBool},
      {"otp", Kept(framework::Bool()), &Guardian::OTP, WrittenBool},
      {"sms", KeptBlock({{"enabled", Kept(framework::Bool())},
                         {"enrollment_message", Kept(framework::String())},
                         {"verification_message", Kept(framework::String())},
                         {"twilio", KeptBlock(TwilioSchema())}})},
      {"push", KeptBlock({{"enabled", Kept(framework::Bool())},
                          {"amazon_sns", KeptBlock(AmazonSnsSchema())}})},
  };
  return fields;
}

// One element in each block always, so that a block written empty compares
// equal; the secrets are kept as configured, the tenant withholds them.
void ReadBlocks(framework::ResourceData& d, const Guardian& g) {
  // Set replaces the whole block. The auth_token is read from d while the new value is being
  // built, before the old block is gone.
  d.Set("sms", json::array({{
                   {"enabled", Flag(g.SMS)},
                   {"enrollment_message", Text(g.Templates.EnrollmentMessage)},
                   {"verification_message", Text(g.Templates.VerificationMessage)},
                   {"twilio", json::array({{
                                  {"from", Text(g.Twilio.From)},
                                  {"messaging_service_sid", Text(g.Twilio.MessagingServiceSid)},
                                  {"auth_token", d.Get("sms.0.twilio.0.auth_token")},
                                  {"sid", Text(g.Twilio.SID)},
                              }})},
               }}));
  const MultiFactorProviderAmazonSNS& sns = g.AmazonSNS;
  // The same order matters here: the secret access key is taken from d before push is overwritten.
  d.Set("push",
        json::array({{
            {"enabled", Flag(g.Push)},
            {"amazon_sns",
             json::array({{
                 {"aws_access_key_id", Text(sns.AccessKeyID)},
                 {"aws_secret_access_key", d.Get("push.0.amazon_sns.0.aws_secret_access_key")},
                 {"aws_region", Text(sns.Region)},
                 {"sns_apns_platform_application_arn", Text(sns.APNSPlatformApplicationARN)},
                 {"sns_gcm_platform_application_arn", Text(sns.GCMPlatformApplicationARN)},
             }})},
        }}));
}

// Adds what the bound fields cannot reach, the switches and settings inside the blocks. Templates,
// Twilio and AmazonSNS stay empty, as only a read fills them.
Guardian BuildGuardian(const framework::ResourceData& d) {
  Guardian guardian = GuardianFields().Build(d);
  guardian.SMS = WrittenBool(d, "sms.0.enabled");
  guardian.Push = WrittenBool(d, "push.0.enabled");
  guardian.LaidTemplates = LaidOver(d, TemplateMembers());
  guardian.LaidTwilio = LaidOver(d, TwilioMembers());
  guardian.LaidAmazonSNS = LaidOver(d, SnsMembers());
  return guardian;
}

}  // namespace

// The bound fields cover the top-level switches; read_rest supplies the nested blocks on a read,
// as BuildGuardian does for an apply.
framework::Resource newGuardian() {
  return SingletonType<GuardianSettings, Guardian>{
      .fields = GuardianFields(), .build = BuildGuardian, .id = kId, .read_rest = ReadBlocks}
      .Resource();
}

// Makes no request: the handle has a fixed id, so the answer does not depend on the tenant.
common::StatusOr<std::vector<std::string>> ListGuardian(const std::any&) {
  return std::vector<std::string>{kId};
}

}  // namespace ossel
