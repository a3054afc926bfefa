#include "connections_family.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <string_view>
#include <vector>

#include "crud_tables.h"
#include "paging.h"
#include "payload_errors.h"
#include "percent_encoding.h"
#include "random_text.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

// Entries must be in lower case, because the sent strategy is lowered before the search. The size
// must match the number of entries: with too few, the rest would be empty views that match an
// empty strategy.
constexpr std::array<std::string_view, 59> kStrategies = {
    "ad",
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
    "yandex",
};

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An empty array passes; a null does not.
bool IsStringList(const nlohmann::json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); });
}

// The nested shapes the service checks inside options.
bool ValidOptions(const nlohmann::json& options) {
  // A null `options` is refused here, although several members inside it may be null.
  if (!options.is_object()) return false;
  // Only the outer shape of these is checked; what they contain is stored as sent.
  for (const char* map :
       {"password_history", "password_no_personal_info", "password_dictionary",
        "password_complexity_options", "validation", "customScripts", "configuration"}) {
    auto it = options.find(map);
    if (it != options.end() && !it->is_null() && !it->is_object()) return false;
  }
  if (auto totp = options.find("totp"); totp != options.end() && !totp->is_null()) {
    if (!totp->is_object()) return false;
    for (const auto& [key, value] : totp->items()) {
      // Any member name is accepted in totp as long as its value is an integer.
      if (!value.is_number_integer()) return false;
    }
  }
  if (auto mfa = options.find("mfa"); mfa != options.end() && !mfa->is_null()) {
    if (!mfa->is_object()) return false;
    for (const auto& [key, value] : mfa->items()) {
      // Unlike totp, mfa takes only these two names; one unknown name makes the whole options
      // invalid.
      if ((key != "active" && key != "return_enroll_settings") || !value.is_boolean()) return false;
    }
  }
  if (auto scripts = options.find("scripts"); scripts != options.end() && !scripts->is_null()) {
    if (!scripts->is_object()) return false;
    for (const auto& [key, value] : scripts->items()) {
      if (!value.is_string()) return false;
    }
  }
  // From here on a null is refused: these members must be left out or have the right type.
  if (auto scope = options.find("scope"); scope != options.end() && !IsStringList(*scope)) {
    return false;
  }
  for (const char* text : {"authorizationURL", "tokenURL"}) {
    if (auto it = options.find(text); it != options.end() && !it->is_string()) return false;
  }
  if (auto root = options.find("set_user_root_attributes"); root != options.end()) {
    // Comparing with a string is false for every other JSON type, so no type test is needed. This
    // returns at once when the member is present, so a new check has to go above it.
    return *root == "on_each_login" || *root == "on_first_login";
  }
  return true;
}

// What the service fills into a new connection's options when they leave it out.
void AddDefaultOptions(const std::string& strategy, nlohmann::json& options) {
  // A member sent as null counts as present and stays null: {"mfa": null} does not get the default
  // mfa.
  auto fill = [&](const char* member, nlohmann::json value) {
    if (!options.contains(member)) options[member] = std::move(value);
  };
  if (strategy == kDatabaseStrategy) {
    fill("brute_force_protection", true);
    fill("passwordPolicy", "good");
    fill("mfa", {{"active", true}, {"return_enroll_settings", true}});
  } else if (strategy != "email" && strategy != "sms") {
    // Social and enterprise connections refresh the profile from the provider.
    fill("set_user_root_attributes", "on_each_login");
  }
}

std::optional<ApiResponse> ValidateConnectionBody(const nlohmann::json& body, bool creating) {
  // Unlike clients, connections refuse members they do not know, so a new member needs a branch
  // here before it can be sent.
  for (const auto& [key, value] : body.items()) {
    bool ok = false;
    if (key == "name" || key == "strategy") {
      // Refused even when the value equals the stored one.
      if (!creating) return FixedPropertyError(key);
      ok = value.is_string();
    } else if (key == "is_domain_connection") {
      ok = value.is_boolean();
    } else if (key == "options") {
      ok = ValidOptions(value);
    } else if (key == "enabled_clients" || key == "realms") {
      ok = IsStringList(value);
    } else if (key == "metadata") {
      ok = value.is_object();
    } else {
      return AdditionalPropertyError(key);
    }
    if (!ok) return InvalidTypeError(key);
  }
  // A PATCH needs no particular member, so an empty object passes and changes nothing.
  if (!creating) return std::nullopt;
  for (const char* required : {"name", "strategy"}) {
    if (!body.contains(required)) return MissingPropertyError(required);
  }
  // The loop has made sure that name and strategy are strings, so reading them as such cannot
  // throw.
  if (body["name"].get_ref<const std::string&>().empty()) return EmptyPropertyError("name");
  // Only a copy is lowered: "GitHub" is accepted as "github", while the error message quotes the
  // strategy as it was sent.
  const std::string strategy = Lower(body["strategy"].get<std::string>());
  if (std::find(kStrategies.begin(), kStrategies.end(), strategy) == kStrategies.end()) {
    return PayloadError("'strategy' must be one of the known strategies, got '" +
                        body["strategy"].get<std::string>() + "'.");
  }
  return std::nullopt;
}

}  // namespace

ConnectionsFamily::ConnectionsFamily() : CrudFamily(kConnectionsTable) {
  routes_.list = std::bind_front(&ConnectionsFamily::List, this);
  std::lock_guard lock(mutex_);
  AddBuiltIns();
}

// A new tenant has a database users sign up in and Google sign-in: stored, listed and
// changed like any connection, with the defaults a create would give them.
void ConnectionsFamily::AddBuiltIns() {
  struct BuiltIn {
    const char* id;
    const char* name;
    const char* strategy;
  };
  for (const BuiltIn& built_in :
       {BuiltIn{kBuiltInDatabaseId, "Username-Password-Authentication", kDatabaseStrategy},
        BuiltIn{kBuiltInGoogleId, "google-oauth2", "google-oauth2"}}) {
    nlohmann::json connection = {{"name", built_in.name}, {"strategy", built_in.strategy}};
    PrepareNew(connection);
    connection["id"] = built_in.id;
    objects_.Add(std::move(connection));
  }
}

void ConnectionsFamily::OnReset() { AddBuiltIns(); }

// Returns a copy, so the result stays valid after the lock is released and the connection changes
// or goes.
std::optional<nlohmann::json> ConnectionsFamily::FindByName(const std::string& name) {
  std::lock_guard lock(mutex_);
  const nlohmann::json* found = objects_.Find(MemberIs("name", name));
  if (!found) return std::nullopt;
  return *found;
}

std::optional<std::string> ConnectionsFamily::StrategyOf(const std::string& name) const {
  // FindByName only reads; it locks, so it is not const itself.
  if (auto found = const_cast<ConnectionsFamily*>(this)->FindByName(name)) {
    return found->value("strategy", std::string());
  }
  return std::nullopt;
}

// Paged like every list; `name` keeps only the connection of that exact name.
ApiResponse ConnectionsFamily::List(const ApiRequest& request) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  const std::optional<std::string> name = FirstValue(request.query, "name");
  std::vector<nlohmann::json> items;
  std::size_t total = 0;
  {
    std::lock_guard lock(mutex_);
    // The pointers lead into the stored objects and hold only under the lock, so the page is
    // copied out before the block ends.
    std::vector<const nlohmann::json*> matching;
    for (const auto& connection : objects_.all()) {
      if (!name || MemberIs("name", *name)(connection)) matching.push_back(&connection);
    }
    // Counted after the name filter and before paging, so the total covers every match and not
    // just this page.
    total = matching.size();
    const auto [first, last] = PageRange(page, total);
    // `last` is exclusive: a range of 2 to 4 copies items 2 and 3.
    for (std::size_t i = first; i < last; ++i) items.push_back(*matching[i]);
  }
  return PagedAnswer(page, std::move(items), total, "connections");
}

// A PATCH replaces every member given, options included, whole.
std::optional<ApiResponse> ConnectionsFamily::CheckBody(nlohmann::json& body, bool creating) {
  // Defaults are filled in by PrepareNew alone, so a PATCH with empty options leaves the
  // connection with empty options.
  return ValidateConnectionBody(body, creating);
}

std::optional<ApiResponse> ConnectionsFamily::PrepareNew(nlohmann::json& connection) {
  // The service keeps strategies in lower case, whatever was sent.
  connection["strategy"] = Lower(connection["strategy"].get<std::string>());
  const std::string name = connection["name"].get<std::string>();
  if (!connection.contains("is_domain_connection")) connection["is_domain_connection"] = false;
  // A connection named "corp" gets the realms ["corp"]; an empty list that was sent is kept.
  if (!connection.contains("realms")) connection["realms"] = nlohmann::json::array({name});
  if (!connection.contains("enabled_clients")) {
    connection["enabled_clients"] = nlohmann::json::array();
  }
  if (!connection.contains("options") || connection["options"].is_null()) {
    connection["options"] = nlohmann::json::object();
  }
  // The strategy has to be lowered by now, since AddDefaultOptions compares it by exact text.
  AddDefaultOptions(connection["strategy"].get<std::string>(), connection["options"]);
  return std::nullopt;
}

// Members are told the name and not the id, because users refer to connections by name. This runs
// with the lock held, so ForgetConnection must not call FindByName or StrategyOf, which take the
// same lock. Before Link there is no one to tell.
void ConnectionsFamily::OnDeleted(const std::string&, const nlohmann::json& removed) {
  if (members_) members_->ForgetConnection(removed.value("name", std::string()));
}

}  // namespace ossel_emulator
