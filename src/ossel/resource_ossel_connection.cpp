#include "ossel/resource_ossel_connection.h"

#include <algorithm>
#include <cctype>

#include "framework/validators.h"
#include "management/connection.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {
namespace {

using framework::Type;
using nlohmann::json;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The tenant records a strategy in lower case; a configuration that writes
// it otherwise must not replace the connection (and every user in it).
bool SuppressStrategyCaseDiff(const std::string&, const json& prior, const json& planned) {
  return prior.is_string() && planned.is_string() &&
         Lower(prior.get<std::string>()) == Lower(planned.get<std::string>());
}

}  // namespace

const std::vector<std::string>& ConnectionStrategies() {
  static const std::vector<std::string> strategies = {"ad",
                                                      "adfs",
                                                      "amazon",
                                                      "dropbox",
                                                      "bitbucket",
                                                      "aol",
                                                      "ossel-adldap",
                                                      "ossel-oidc",
                                                      "ossel",
                                                      "baidu",
                                                      "bitly",
                                                      "box",
                                                      "custom",
                                                      "daccount",
                                                      "dwolla",
                                                      "email",
                                                      "evernote-sandbox",
                                                      "evernote",
                                                      "exact",
                                                      "facebook",
                                                      "fitbit",
                                                      "flickr",
                                                      "github",
                                                      "google-apps",
                                                      "google-oauth2",
                                                      "guardian",
                                                      "instagram",
                                                      "ip",
                                                      "linkedin",
                                                      "miicard",
                                                      "oauth1",
                                                      "oauth2",
                                                      "office365",
                                                      "paypal",
                                                      "paypal-sandbox",
                                                      "pingfederate",
                                                      "planningcenter",
                                                      "renren",
                                                      "salesforce-community",
                                                      "salesforce-sandbox",
                                                      "salesforce",
                                                      "samlp",
                                                      "sharepoint",
                                                      "shopify",
                                                      "sms",
                                                      "soundcloud",
                                                      "thecity-sandbox",
                                                      "thecity",
                                                      "thirtysevensignals",
                                                      "twitter",
                                                      "untappd",
                                                      "vkontakte",
                                                      "waad",
                                                      "weibo",
                                                      "windowslive",
                                                      "wordpress",
                                                      "yahoo",
                                                      "yammer",
                                                      "yandex"};
  return strategies;
}

framework::Resource newConnection() {
  framework::Resource resource;
  resource.schema = {
      {"name", framework::String().Required().ForceNew()},
      {"is_domain_connection", framework::Bool().Optional().Computed()},
      {"strategy", framework::String()
                       .Optional()
                       .ForceNew()
                       .ValidateWith(framework::OneOfIgnoreCase(ConnectionStrategies()))
                       .SuppressDiff(SuppressStrategyCaseDiff)},
      {"options", framework::ListOfBlock(ConnectionOptionsSchema()).Optional().MaxItems(1)},
      {"enabled_clients", framework::SetOf(Type::kString).Optional()},
      {"realms", framework::ListOf(Type::kString).Optional().Computed()},
  };
  resource.create = createConnection;
  resource.read = readConnection;
  resource.update = updateConnection;
  resource.del = deleteConnection;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::Connection buildConnection(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::Connection connection;
  connection.Name = String(data, "name");
  connection.Strategy = String(data, "strategy");
  connection.IsDomainConnection = Bool(data, "is_domain_connection");
  connection.Realms = Slice(data, "realms");

  const std::vector<json> clients = Set(data, "enabled_clients").Slice();
  if (!clients.empty()) {
    connection.EnabledClients = clients;
  } else if (!d.IsNewResource() && d.HasChange("enabled_clients") &&
             d.GetOkExists("enabled_clients").second) {
    // Emptied in the configuration: no application may use it any more.
    connection.EnabledClients.emplace();
  }

  List(data, "options").First([&](const json& element) {
    connection.Options = buildConnectionOptions(d, element);
  });
  return connection;
}

common::Status createConnection(framework::ResourceData& d, const std::any& meta) {
  management::Connection connection = buildConnection(d);
  return CreateThenRead(
      d, meta, [&] { return management::ConnectionManager(Api(meta)).Create(connection); },
      [&] { return connection.GetID(); }, readConnection);
}

// The options block is not read back: it stays as last planned from the
// configuration (the tenant's copy holds secrets and encrypted values).
common::Status readConnection(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::ConnectionManager(Api(meta)).Read(d.Id()),
                    [&](const management::Connection& connection) {
                      if (connection.ID) d.SetId(*connection.ID);
                      d.Set("name", connection.Name);
                      d.Set("is_domain_connection", connection.IsDomainConnection);
                      d.Set("strategy", connection.Strategy);
                      d.Set("enabled_clients", json(connection.GetEnabledClients()));
                      d.Set("realms", json(connection.Realms));
                      return common::Status();
                    });
}

common::Status updateConnection(framework::ResourceData& d, const std::any& meta) {
  management::Connection connection = buildConnection(d);
  // Both force a new connection instead.
  connection.Name.reset();
  connection.Strategy.reset();
  const management::ConnectionManager connections(Api(meta));
  return UpdatedThenRead(d, meta, connections.Update(d.Id(), connection), readConnection);
}

common::Status deleteConnection(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::ConnectionManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
