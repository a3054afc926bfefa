/*
 * Translates one connection of the tenant between its configuration and the management API. A
 * table maps the plain attributes; enabled clients and options are built by hand in
 * buildConnection and recorded by ReadClientsAndOptions. Name and strategy are fixed at creation,
 * so changing either means a replacement: a strategy that differs in letter case alone is not
 * counted as a change, and replacing a database connection adds a warning to the plan. The
 * functions at the end list connections, find them by name and read a batch from the listing.
 */
#include "ossel/resource_ossel_connection.h"

#include <algorithm>
#include <cctype>

#include "framework/validators.h"
#include "ossel/listed_ids.h"
#include "ossel/standard_type.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using framework::Type;
using nlohmann::json;

// Works on its own copy, so the caller's text stays as it was. The lambda takes unsigned char
// because std::tolower is undefined for most negative values, which a plain char can hold for
// bytes outside ASCII.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The tenant records a strategy in lower case; a configuration that writes
// it otherwise must not replace the connection (and every user in it).
bool SuppressStrategyCaseDiff(const std::string&, const json& prior, const json& planned) {
  // A strategy that is null on either side is not suppressed, so setting the first one still shows
  // in the plan. A recorded "samlp" against a written "SAMLP" is no change; against "adfs" it is
  // one and, through ForceNew, replaces the connection.
  return prior.is_string() && planned.is_string() &&
         Lower(prior.get<std::string>()) == Lower(planned.get<std::string>());
}

}  // namespace

// Entries are in lower case, the form the tenant records, while the validator ignores letter case.
// The function stands outside the unnamed namespaces so that other sources can call it.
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

namespace {

using management::Connection;
using Row = Bound<Connection>;

// A new name or strategy replaces the connection, so an update carries neither.
const Binding<Connection>& ConnectionFields() {
  // options and enabled_clients have no member pointer, because their values need more than a
  // plain copy. A row added without one needs its own code in both buildConnection and
  // ReadClientsAndOptions.
  static const Binding<Connection> fields = {
      Row("name", framework::String().Required().ForceNew(), &Connection::Name).CreateOnly(),
      {"is_domain_connection", framework::Bool().Optional().Computed(),
       &Connection::IsDomainConnection},
      Row("strategy",
          framework::String()
              .Optional()
              .ForceNew()
              .ValidateWith(framework::OneOfIgnoreCase(ConnectionStrategies()))
              .SuppressDiff(SuppressStrategyCaseDiff),
          &Connection::Strategy)
          .CreateOnly(),
      // Read back, each setting optional+computed; left out, the block is no
      // longer managed and the tenant keeps its options.
      {"options",
       framework::ListOfBlock(ConnectionOptionsSchema()).Optional().Computed().MaxItems(1)},
      // Left out, the list is not managed here (ossel_connection_client may
      // own it one by one); written, even empty, it is managed whole.
      {"enabled_clients", framework::SetOf(Type::kString)
                              .Optional()
                              .Computed()
                              .References("ossel_client", "client_id")},
      {"realms", framework::ListOf(Type::kString).Optional().Computed(), &Connection::Realms,
       Slice},
  };
  return fields;
}

common::Status ReadClientsAndOptions(framework::ResourceData& d, const Connection& connection,
                                     const std::any&) {
  d.Set("enabled_clients", json(connection.GetEnabledClients()));
  // The recorded options must be read before Set replaces them below. Their first element, or an
  // empty object when nothing is recorded, goes to ConnectionOptionsElement together with the
  // answer.
  const json recorded = d.Get("options");
  const json element = recorded.is_array() && !recorded.empty() ? recorded.front() : json::object();
  // The block is a list of at most one element, so the tenant's options are wrapped in an array of
  // one; an answer without options is recorded as an empty list, not as null.
  d.Set("options", connection.Options
                       ? json::array({ConnectionOptionsElement(*connection.Options, element)})
                       : json::array());
  return {};
}

// The tenant deletes a database connection's users with it. Which users the
// configuration makes again, and whether with a password, each user's own
// plan says.
std::vector<std::string> WarnOfLostUsers(const std::string& action, const json& prior,
                                         const json&) {
  // The object check has to come before the lookups below, since value() throws on JSON that is
  // not an object.
  if (action != "replace" || !prior.is_object()) return {};
  // The prior strategy decides, not the planned one, as the users lost are those of the old
  // connection. A missing strategy reads as null and gives no warning.
  const json strategy = prior.value("strategy", json());
  if (!strategy.is_string() || Lower(strategy.get<std::string>()) != kDatabaseStrategy) return {};
  // dump() puts the name in quotes, so a connection named staff appears as "staff", and it also
  // copes with a null name, where taking the text would throw.
  return {"replacing the database connection " + prior.value("name", json("")).dump() +
          " deletes every user in the connection; only the users the configuration writes are "
          "made again"};
}

const StandardType<management::ConnectionManager>& Type() {
  static const StandardType<management::ConnectionManager> type{
      ConnectionFields(), buildConnection, &Connection::ID, IdOnRead::kFromAnswerWhenPresent,
      ReadClientsAndOptions};
  return type;
}

}  // namespace

framework::Resource newConnection() {
  framework::Resource resource = Type().Resource();
  // The warning is the one addition to the standard resource; what a create or update sends is
  // decided in buildConnection.
  resource.plan_warnings = WarnOfLostUsers;
  return resource;
}

management::Connection buildConnection(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  Connection connection = ConnectionFields().Build(data);
  const std::vector<json> clients = Set(data, "enabled_clients").Slice();
  // A set with entries is sent. One that is written but has become empty, on an update, goes out
  // as an empty list: going from two clients to [] disables both. In other cases, such as a new
  // connection or an attribute left out, the member stays unset and the request does not touch the
  // tenant's list.
  if (!clients.empty()) {
    connection.EnabledClients = clients;
  } else if (!d.IsNewResource() && d.HasChange("enabled_clients") &&
             d.GetOkExists("enabled_clients").second) {
    // Emptied in the configuration: no application may use it any more.
    connection.EnabledClients.emplace();
  }

  // Without an options block the lambda does not run and Options stays unset. The builder gets d
  // beside the element, so it can look at the state around the block as well.
  List(data, "options").First([&](const json& element) {
    connection.Options = buildConnectionOptions(d, element);
  });
  return connection;
}

ListedIds ListConnections(const std::any& meta) {
  return PagedIds<management::ConnectionManager>(meta, &management::ConnectionList::Connections,
                                                 &management::Connection::GetID);
}

// An object is found by its name.
ListedIds FindConnections(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  // A configuration without a name describes nothing that can be looked up, so the result is an
  // empty list, not an error.
  if (name.empty()) return std::vector<std::string>{};
  // Names are compared exactly, letter case included, unlike strategies.
  return PagedMatches<management::ConnectionManager>(
      meta, &management::ConnectionList::Connections, &management::Connection::GetID,
      [&](const management::Connection& c) { return c.GetName() == name; });
}

std::vector<common::Status> ReadListedConnections(std::vector<framework::ResourceData>& batch,
                                                  const std::any& meta) {
  // Uses the same Type() as a single read, so a state filled from a listing gets its clients and
  // options through the same hook.
  return Type().ReadListed(batch, meta, &management::ConnectionList::Connections,
                           &Connection::GetID);
}

}  // namespace ossel
