#include "ossel/resource_ossel_guardian.h"

#include <re2/re2.h>

#include <functional>
#include <map>
#include <optional>

#include "framework/validators.h"
#include "management/multi_factor.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/written_change.h"

namespace ossel {
namespace {

using management::MultiFactorManager;
using management::MultiFactorProviderAmazonSNS;
using management::MultiFactorProviderTwilio;
using management::MultiFactorSMSTemplate;
using nlohmann::json;

constexpr const char* kId = "guardian";

framework::Attribute Kept(framework::Attribute attribute) {
  attribute.Optional().Computed();
  return attribute;
}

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
  static const RE2 region("^([a-z]{2}(-[a-z]+)+-[0-9]+)?$");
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

framework::Schema GuardianSchema() {
  return {
      {"email", Kept(framework::Bool())},
      {"duo", Kept(framework::Bool())},
      {"otp", Kept(framework::Bool())},
      {"sms", KeptBlock({{"enabled", Kept(framework::Bool())},
                         {"enrollment_message", Kept(framework::String())},
                         {"verification_message", Kept(framework::String())},
                         {"twilio", KeptBlock(TwilioSchema())}})},
      {"push", KeptBlock({{"enabled", Kept(framework::Bool())},
                          {"amazon_sns", KeptBlock(AmazonSnsSchema())}})},
  };
}

json Text(const std::optional<std::string>& value) { return value ? json(*value) : json(); }

// One factor's switch: its attribute path, its name in the factor list and its Enable.
struct Factor {
  const char* path;
  const char* name;
  std::function<common::Status(const MultiFactorManager&, bool)> enable;
};

const std::vector<Factor>& Factors() {
  static const std::vector<Factor> factors = {
      {"email", "email", [](const MultiFactorManager& m, bool on) { return m.Email.Enable(on); }},
      {"duo", "duo", [](const MultiFactorManager& m, bool on) { return m.DUO.Enable(on); }},
      {"otp", "otp", [](const MultiFactorManager& m, bool on) { return m.OTP.Enable(on); }},
      {"sms.0.enabled", "sms",
       [](const MultiFactorManager& m, bool on) { return m.SMS.Enable(on); }},
      {"push.0.enabled", "push-notification",
       [](const MultiFactorManager& m, bool on) { return m.Push.Enable(on); }},
  };
  return factors;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const MultiFactorManager manager(Api(meta));
  auto factors = manager.List();
  if (!factors.ok()) return factors.status();
  std::map<std::string, bool> on;
  for (const auto& factor : *factors) {
    if (factor.Name) on[*factor.Name] = factor.Enabled.value_or(false);
  }
  auto templates = manager.SMS.Template();
  if (!templates.ok()) return templates.status();
  auto twilio = manager.SMS.Twilio();
  if (!twilio.ok()) return twilio.status();
  auto sns = manager.Push.AmazonSNS();
  if (!sns.ok()) return sns.status();

  const auto enabled = [&](const char* name) { return on.count(name) ? json(on[name]) : json(); };
  d.Set("email", enabled("email"));
  d.Set("duo", enabled("duo"));
  d.Set("otp", enabled("otp"));
  // One element in each block always, so that a block written empty compares
  // equal; the secrets are kept as configured, the tenant withholds them.
  d.Set("sms", json::array({{
                   {"enabled", enabled("sms")},
                   {"enrollment_message", Text(templates->EnrollmentMessage)},
                   {"verification_message", Text(templates->VerificationMessage)},
                   {"twilio", json::array({{
                                  {"from", Text(twilio->From)},
                                  {"messaging_service_sid", Text(twilio->MessagingServiceSid)},
                                  {"auth_token", d.Get("sms.0.twilio.0.auth_token")},
                                  {"sid", Text(twilio->SID)},
                              }})},
               }}));
  d.Set("push",
        json::array({{
            {"enabled", enabled("push-notification")},
            {"amazon_sns",
             json::array({{
                 {"aws_access_key_id", Text(sns->AccessKeyID)},
                 {"aws_secret_access_key", d.Get("push.0.amazon_sns.0.aws_secret_access_key")},
                 {"aws_region", Text(sns->Region)},
                 {"sns_apns_platform_application_arn", Text(sns->APNSPlatformApplicationARN)},
                 {"sns_gcm_platform_application_arn", Text(sns->GCMPlatformApplicationARN)},
             }})},
        }}));
  return {};
}

// One settings object the tenant replaces whole: `members` pairs its
// attribute paths with the record members. When any written member is new,
// the tenant's current object goes out with the written values laid over
// it. A member the configuration leaves out keeps the tenant's value; the
// tenant withholds its secrets, so for those the state's copy goes, and
// none when the state holds none.
template <class Record>
struct WholeSettings {
  std::vector<std::pair<std::string, std::optional<std::string> Record::*>> members;
  std::function<common::StatusOr<Record>()> current;
  std::function<common::Status(Record&)> put;

  common::Status Apply(const framework::ResourceData& d) const {
    bool changed = false;
    for (const auto& [path, member] : members) changed = changed || SendsWritten(d, path);
    if (!changed) return {};
    auto record = current();
    if (!record.ok()) return record.status();
    for (const auto& [path, member] : members) {
      std::optional<std::string>& sent = (*record).*member;
      const json value = d.Get(path);
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      if (IsWritten(d, path) || (!sent && !text.empty())) sent = text;
    }
    return put(*record);
  }
};

common::Status Apply(framework::ResourceData& d, const std::any& meta) {
  const MultiFactorManager manager(Api(meta));
  // Settings first, so that a factor is switched on with its provider in place.
  const WholeSettings<MultiFactorSMSTemplate> templates{
      {{"sms.0.enrollment_message", &MultiFactorSMSTemplate::EnrollmentMessage},
       {"sms.0.verification_message", &MultiFactorSMSTemplate::VerificationMessage}},
      [&] { return manager.SMS.Template(); },
      [&](MultiFactorSMSTemplate& t) { return manager.SMS.UpdateTemplate(t); }};
  const WholeSettings<MultiFactorProviderTwilio> twilio{
      {{"sms.0.twilio.0.from", &MultiFactorProviderTwilio::From},
       {"sms.0.twilio.0.messaging_service_sid", &MultiFactorProviderTwilio::MessagingServiceSid},
       {"sms.0.twilio.0.auth_token", &MultiFactorProviderTwilio::AuthToken},
       {"sms.0.twilio.0.sid", &MultiFactorProviderTwilio::SID}},
      [&] { return manager.SMS.Twilio(); },
      [&](MultiFactorProviderTwilio& p) { return manager.SMS.UpdateTwilio(p); }};
  using Sns = MultiFactorProviderAmazonSNS;
  const WholeSettings<Sns> sns{
      {{"push.0.amazon_sns.0.aws_access_key_id", &Sns::AccessKeyID},
       {"push.0.amazon_sns.0.aws_secret_access_key", &Sns::SecretAccessKeyID},
       {"push.0.amazon_sns.0.aws_region", &Sns::Region},
       {"push.0.amazon_sns.0.sns_apns_platform_application_arn", &Sns::APNSPlatformApplicationARN},
       {"push.0.amazon_sns.0.sns_gcm_platform_application_arn", &Sns::GCMPlatformApplicationARN}},
      [&] { return manager.Push.AmazonSNS(); },
      [&](Sns& p) { return manager.Push.UpdateAmazonSNS(p); }};
  if (auto status = templates.Apply(d); !status.ok()) return status;
  if (auto status = twilio.Apply(d); !status.ok()) return status;
  if (auto status = sns.Apply(d); !status.ok()) return status;
  for (const Factor& factor : Factors()) {
    if (auto on = WrittenBool(d, factor.path)) {
      if (auto status = factor.enable(manager, *on); !status.ok()) return status;
    }
  }
  return Read(d, meta);
}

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

framework::Resource newGuardian() {
  return ResourceOf(GuardianSchema(), Create, Read, Apply, Forget);
}

common::StatusOr<std::vector<std::string>> ListGuardian(const std::any&) {
  return std::vector<std::string>{kId};
}

}  // namespace ossel
