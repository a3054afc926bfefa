#include "ossel/resource_ossel_email.h"

#include "management/email.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {
namespace {

using nlohmann::json;

// The tenant never returns these; a new value replaces the provider.
constexpr const char* kSecretCredentials[] = {"api_key", "access_key_id", "secret_access_key",
                                              "smtp_pass"};

framework::Attribute Secret() { return framework::String().Optional().ForceNew().Sensitive(); }

template <class T>
json Value(const std::optional<T>& value) {
  return value ? json(*value) : json();
}

}  // namespace

framework::Resource newEmail() {
  framework::Resource resource;
  resource.schema = {
      {"name", framework::String().Required()},
      // The tenant switches a new provider on by itself.
      {"enabled", framework::Bool().Optional().Computed()},
      {"default_from_address", framework::String().Required()},
      {"credentials", framework::ListOfBlock({
                                                 {"api_user", framework::String().Optional()},
                                                 {"api_key", Secret()},
                                                 {"access_key_id", Secret()},
                                                 {"secret_access_key", Secret()},
                                                 {"region", framework::String().Optional()},
                                                 {"domain", framework::String().Optional()},
                                                 {"smtp_host", framework::String().Optional()},
                                                 {"smtp_port", framework::Int().Optional()},
                                                 {"smtp_user", framework::String().Optional()},
                                                 {"smtp_pass", Secret()},
                                             })
                          .Required()
                          .MaxItems(1)},
  };
  resource.create = createEmail;
  resource.read = readEmail;
  resource.update = updateEmail;
  resource.del = deleteEmail;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::EmailCredentials buildEmailCredentials(const json& entry) {
  const MapData block(entry);
  management::EmailCredentials credentials;
  credentials.APIUser = String(block, "api_user");
  credentials.APIKey = String(block, "api_key");
  credentials.AccessKeyID = String(block, "access_key_id");
  credentials.SecretAccessKey = String(block, "secret_access_key");
  credentials.Region = String(block, "region");
  credentials.SMTPHost = String(block, "smtp_host");
  credentials.SMTPPort = Int(block, "smtp_port");
  credentials.SMTPUser = String(block, "smtp_user");
  credentials.SMTPPass = String(block, "smtp_pass");
  credentials.Domain = String(block, "domain");
  return credentials;
}

management::Email buildEmail(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::Email email;
  email.Name = String(data, "name");
  email.Enabled = Bool(data, "enabled");
  email.DefaultFromAddress = String(data, "default_from_address");
  List(data, "credentials").First([&](const json& entry) {
    email.Credentials = buildEmailCredentials(entry);
  });
  return email;
}

common::Status createEmail(framework::ResourceData& d, const std::any& meta) {
  management::Email email = buildEmail(d);
  const management::EmailManager email_providers(Api(meta));
  return CreateThenRead(
      d, meta, [&] { return email_providers.Create(email); }, [&] { return email.GetName(); },
      readEmail);
}

common::Status readEmail(framework::ResourceData& d, const std::any& meta) {
  const management::EmailManager email_providers(Api(meta));
  return ReadOrGone(d, email_providers.Read(), [&](const management::Email& email) {
    d.SetId(email.GetName());
    d.Set("name", email.Name);
    d.Set("enabled", email.Enabled);
    d.Set("default_from_address", email.DefaultFromAddress);
    if (const auto* credentials = email.GetCredentials()) {
      json entry = {
          {"api_user", Value(credentials->APIUser)},   {"region", Value(credentials->Region)},
          {"domain", Value(credentials->Domain)},      {"smtp_host", Value(credentials->SMTPHost)},
          {"smtp_port", Value(credentials->SMTPPort)}, {"smtp_user", Value(credentials->SMTPUser)},
      };
      // Kept from the configuration (or the state): the tenant withholds them.
      for (const char* secret : kSecretCredentials) {
        entry[secret] = d.Get(std::string("credentials.0.") + secret);
      }
      d.Set("credentials", json::array({entry}));
    }
    return common::Status();
  });
}

common::Status updateEmail(framework::ResourceData& d, const std::any& meta) {
  management::Email email = buildEmail(d);
  return UpdatedThenRead(d, meta, management::EmailManager(Api(meta)).Update(email), readEmail);
}

common::Status deleteEmail(framework::ResourceData&, const std::any& meta) {
  return DeleteOrGone(management::EmailManager(Api(meta)).Delete());
}

}  // namespace ossel
