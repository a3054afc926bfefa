#include "ossel/resource_ossel_email.h"

#include "management/email.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::Email;
using management::EmailCredentials;
using nlohmann::json;

// The tenant never returns these; a new value replaces the provider.
constexpr const char* kSecretCredentials[] = {"api_key", "access_key_id", "secret_access_key",
                                              "smtp_pass"};

// Each key built here must also stand in kSecretCredentials, or Read would not carry its value
// over into the block it writes.
Bound<EmailCredentials> Secret(std::string key,
                               std::optional<std::string> EmailCredentials::*member) {
  return Bound<EmailCredentials>(std::move(key),
                                 framework::String().Optional().ForceNew().Sensitive(), member)
      .Read(ReadBack::kNever);
}

const Binding<EmailCredentials>& CredentialsFields() {
  static const Binding<EmailCredentials> fields = {
      {"api_user", framework::String().Optional(), &EmailCredentials::APIUser},
      Secret("api_key", &EmailCredentials::APIKey),
      Secret("access_key_id", &EmailCredentials::AccessKeyID),
      Secret("secret_access_key", &EmailCredentials::SecretAccessKey),
      {"region", framework::String().Optional(), &EmailCredentials::Region},
      {"domain", framework::String().Optional(), &EmailCredentials::Domain},
      {"smtp_host", framework::String().Optional(), &EmailCredentials::SMTPHost},
      {"smtp_port", framework::Int().Optional(), &EmailCredentials::SMTPPort},
      {"smtp_user", framework::String().Optional(), &EmailCredentials::SMTPUser},
      Secret("smtp_pass", &EmailCredentials::SMTPPass),
  };
  return fields;
}

framework::ValidateFunc NonEmptyName() {
  return [](const json& value, const std::string& name) {
    std::vector<std::string> errors;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) {
      errors.push_back("invalid value for " + name + " (the provider's name cannot be empty)");
    }
    return errors;
  };
}

const Binding<Email>& EmailFields() {
  static const Binding<Email> fields = {
      // The name is the resource's id: an empty one would lose the provider.
      {"name", framework::String().Required().ValidateWith(NonEmptyName()), &Email::Name},
      // The tenant switches a new provider on by itself.
      {"enabled", framework::Bool().Optional().Computed(), &Email::Enabled},
      {"default_from_address", framework::String().Required(), &Email::DefaultFromAddress},
      {"credentials", framework::ListOfBlock(CredentialsFields().Schema()).Required().MaxItems(1)},
  };
  return fields;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::EmailManager(Api(meta)).Read(), [&](const Email& email) {
    d.SetId(email.GetName());
    EmailFields().Read(d, email);
    if (const auto* credentials = email.GetCredentials()) {
      json entry = CredentialsFields().Element(*credentials);
      // Kept from the configuration (or the state): the tenant withholds them.
      // One that neither holds stays null, as the plan has it, not "".
      for (const char* secret : kSecretCredentials) {
        auto [value, exists] = d.GetOkExists(std::string("credentials.0.") + secret);
        entry[secret] = exists ? value : json();
      }
      d.Set("credentials", json::array({entry}));
    }
  });
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  Email email = buildEmail(d);
  if (auto status = management::EmailManager(Api(meta)).Create(email); !status.ok()) return status;
  // The one provider is read without an id: the read names it, also when
  // the answer does not.
  d.SetId(email.GetName());
  return Read(d, meta);
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  Email email = buildEmail(d);
  return UpdatedThenRead(d, meta, management::EmailManager(Api(meta)).Update(email), Read);
}

// No id is needed, as the tenant has one provider at most.
common::Status Delete(framework::ResourceData&, const std::any& meta) {
  return DeleteOrGone(management::EmailManager(Api(meta)).Delete());
}

}  // namespace

framework::Resource newEmail() {
  return ResourceOf(EmailFields().Schema(), Create, Read, Update, Delete);
}

management::EmailCredentials buildEmailCredentials(const json& entry) {
  return CredentialsFields().Build(MapData(entry));
}

management::Email buildEmail(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  Email email = EmailFields().Build(data);
  // MaxItems(1) in the schema makes the first entry the only one.
  List(data, "credentials").First([&](const json& entry) {
    email.Credentials = buildEmailCredentials(entry);
  });
  return email;
}

// The one provider, when there is one; its id is its name.
ListedIds ListEmailProvider(const std::any& meta) {
  auto email = management::EmailManager(Api(meta)).Read();
  if (!email.ok()) {
    // A tenant without a provider yields an empty list; other failures are passed on.
    if (management::IsNotFound(email.status())) return std::vector<std::string>{};
    return email.status();
  }
  return std::vector<std::string>{email->GetName()};
}

}  // namespace ossel
