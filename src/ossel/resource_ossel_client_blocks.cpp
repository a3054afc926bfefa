/*
 * Handles the nested blocks jwt_configuration, refresh_token and mobile of a client. The first two
 * have a field table that yields their schema and moves values both ways; mobile is copied by
 * hand, its settings being held in a map keyed by platform. BuildClientBlocks fills the client
 * from the plan, and ReadClientBlocks records the tenant's answer. The reading differs by block:
 * jwt_configuration is laid over what is recorded, while mobile and refresh_token are taken from
 * the answer alone.
 */
#include "ossel/resource_ossel_client_blocks.h"

#include <string>
#include <utility>

#include "framework/validators.h"
#include "management/client.h"
#include "ossel/value_helpers.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using framework::Type;

// Always held, so that no scopes go as null rather than being left out.
std::optional<nlohmann::json> JwtScopes(const Data& block, const std::string& key) {
  // The returned optional is engaged in either case; with no scopes it holds a JSON null, which is
  // not the same as returning nullopt.
  auto scopes = Map(block, key);
  return scopes && !scopes->empty() ? nlohmann::json(*scopes) : nlohmann::json();
}

// Every setting is optional+computed: one the configuration leaves out keeps
// the tenant's value and never makes a difference.
const Binding<management::ClientJWTConfiguration>& JwtConfigurationFields() {
  using management::ClientJWTConfiguration;
  // secret_encoded has no member, so the answer cannot supply it; ReadClientBlocks has to carry
  // its recorded value over.
  static const Binding<ClientJWTConfiguration> fields = {
      {"lifetime_in_seconds", framework::Int().Optional().Computed(),
       &ClientJWTConfiguration::LifetimeInSeconds},
      // Accepted and recorded, never sent nor read.
      {"secret_encoded", framework::Bool().Optional().Computed()},
      {"scopes", framework::Map().Optional().Computed(), &ClientJWTConfiguration::Scopes,
       JwtScopes},
      {"alg", framework::String().Optional().Computed(), &ClientJWTConfiguration::Algorithm},
  };
  return fields;
}

const Binding<management::ClientRefreshToken>& RefreshTokenFields() {
  using management::ClientRefreshToken;
  const auto lifetime = [] {
    return framework::Int().Optional().Computed().ValidateWith(framework::AtLeast(0));
  };
  static const Binding<ClientRefreshToken> fields = {
      {"rotation_type",
       framework::String().Optional().Computed().ValidateWith(
           framework::OneOf({"rotating", "non-rotating"})),
       &ClientRefreshToken::RotationType},
      {"expiration_type",
       framework::String().Optional().Computed().ValidateWith(
           framework::OneOf({"expiring", "non-expiring"})),
       &ClientRefreshToken::ExpirationType},
      {"leeway", lifetime(), &ClientRefreshToken::Leeway},
      {"token_lifetime", lifetime(), &ClientRefreshToken::TokenLifetime},
      {"infinite_token_lifetime", framework::Bool().Optional().Computed(),
       &ClientRefreshToken::InfiniteTokenLifetime},
      {"infinite_idle_token_lifetime", framework::Bool().Optional().Computed(),
       &ClientRefreshToken::InfiniteIdleTokenLifetime},
      {"idle_token_lifetime", lifetime(), &ClientRefreshToken::IdleTokenLifetime},
  };
  return fields;
}

// The settings of a block's only element as they are planned: each known one
// counts, "", 0 and false included, so the whole object goes out.
class WholeElement : public Data {
 public:
  // For the block "refresh_token" the prefix is "refresh_token.0.", so a lookup of "leeway" reads
  // "refresh_token.0.leeway". d is held by reference and must outlive this view.
  WholeElement(const framework::ResourceData& d, const std::string& block)
      : d_(d), prefix_(block + ".0.") {}
  std::pair<nlohmann::json, bool> GetOkExists(const std::string& key) const override {
    return d_.GetOkExists(prefix_ + key);
  }
  // Reporting each setting as changed on an existing resource keeps unchanged ones from being left
  // out of the request.
  bool HasChange(const std::string&) const override { return true; }
  bool IsNewResource() const override { return false; }

 private:
  const framework::ResourceData& d_;
  std::string prefix_;
};

// Settings of a written platform that the configuration leaves out plan as
// absent, so the tenant's empty values are recorded that way too.
nlohmann::json TextOrNull(const nlohmann::json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty() ? value
                                                                           : nlohmann::json();
}

// The element recorded for a block of at most one, or an empty object.
nlohmann::json RecordedElement(const framework::ResourceData& d, const std::string& key) {
  const nlohmann::json recorded = d.GetOkExists(key).first;
  return recorded.is_array() && !recorded.empty() && recorded[0].is_object()
             ? recorded[0]
             : nlohmann::json::object();
}

// `answer` over `recorded`: settings the answer does not carry keep their
// recorded value when it is set (a zero one is recorded as absent, as an
// import, which has nothing recorded, would find it).
nlohmann::json Overlaid(const nlohmann::json& recorded, const nlohmann::json& answer) {
  // The answer is applied second and wins. With {"alg": "HS256", "secret_encoded": true} recorded
  // and {"alg": "RS256"} answered, alg becomes RS256 and secret_encoded stays true; a recorded
  // false would become null.
  nlohmann::json element = nlohmann::json::object();
  for (const auto& [key, value] : recorded.items()) {
    element[key] = isZero(value) ? nlohmann::json() : value;
  }
  for (const auto& [key, value] : answer.items()) element[key] = value;
  return element;
}

nlohmann::json AsBlock(nlohmann::json element) {
  // Null has to stay null: wrapped in a list, it would be recorded as a block with one empty
  // element.
  return element.is_null() ? nlohmann::json() : nlohmann::json::array({std::move(element)});
}

nlohmann::json TextMap(const nlohmann::json& value) {
  if (!value.is_object() || value.empty()) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : value.items()) {
    // A value that is not text is recorded as its JSON text: true becomes "true".
    out[key] = member.is_string() ? member.get<std::string>() : member.dump();
  }
  return out;
}

// These names are also the keys sent to and read from the API, as the settings are copied without
// renaming.
framework::Schema MobileSchema() {
  return {
      {"android", framework::ListOfBlock(
                      {{"app_package_name", framework::String().Optional()},
                       {"sha256_cert_fingerprints", framework::ListOf(Type::kString).Optional()}})
                      .Optional()
                      .Computed()
                      .MaxItems(1)},
      {"ios", framework::ListOfBlock({{"team_id", framework::String().Optional()},
                                      {"app_bundle_identifier", framework::String().Optional()}})
                  .Optional()
                  .Computed()
                  .MaxItems(1)},
  };
}

// A platform's settings as the tenant holds them, or null.
nlohmann::json MobilePlatform(const nlohmann::json& answer, const std::string& platform) {
  auto it = answer.is_object() ? answer.find(platform) : answer.end();
  // An empty object still counts as a platform and gives a block whose settings are null, whereas
  // null here means the platform is absent.
  if (it == answer.end() || !it->is_object()) return nullptr;
  const auto text = [&](const char* key) { return TextOrNull(it->value(key, nlohmann::json())); };
  if (platform == "ios") {
    return AsBlock(
        {{"team_id", text("team_id")}, {"app_bundle_identifier", text("app_bundle_identifier")}});
  }
  nlohmann::json fingerprints = nlohmann::json::array();
  // Entries that are not text are skipped, and a list left empty by that is recorded as absent.
  for (const auto& f : it->value("sha256_cert_fingerprints", nlohmann::json::array())) {
    if (f.is_string()) fingerprints.push_back(f);
  }
  return AsBlock({{"app_package_name", text("app_package_name")},
                  {"sha256_cert_fingerprints",
                   fingerprints.empty() ? nlohmann::json() : std::move(fingerprints)}});
}

}  // namespace

framework::Attribute JwtConfigurationAttribute() {
  return framework::ListOfBlock(JwtConfigurationFields().Schema())
      .Optional()
      .Computed()
      .MaxItems(1)
      .MinItems(1);
}

framework::Attribute MobileAttribute() {
  return framework::ListOfBlock(MobileSchema()).Optional().Computed().MaxItems(1);
}

framework::Attribute RefreshTokenAttribute() {
  return framework::ListOfBlock(RefreshTokenFields().Schema()).Optional().Computed().MaxItems(1);
}

void BuildClientBlocks(const framework::ResourceData& d, management::Client& client) {
  const ResourceDataView data(d);
  List(data, "jwt_configuration").First([&](const nlohmann::json& element) {
    client.JWTConfiguration = JwtConfigurationFields().Build(MapData(element));
  });
  List(data, "mobile").First([&](const nlohmann::json& element) {
    const MapData block(element);
    for (const char* platform : {"android", "ios"}) {
      List(block, platform).First([&](const nlohmann::json& settings) {
        // The settings are copied as written. A platform without a block gets no entry in the map
        // from here.
        client.Mobile[platform] = settings;
      });
    }
  });
  // The element only signals that the block is written. Its values come from d through
  // WholeElement, so that a zero leeway or a false flag goes out as well.
  List(data, "refresh_token").First([&](const nlohmann::json&) {
    client.RefreshToken = RefreshTokenFields().Build(WholeElement(d, "refresh_token"));
  });
}

void ReadClientBlocks(framework::ResourceData& d, const management::Client& client) {
  nlohmann::json jwt;
  // Without a JWT configuration in the answer jwt stays null, and the whole block is recorded as
  // absent, earlier recorded settings included.
  if (client.JWTConfiguration) {
    jwt = Overlaid(RecordedElement(d, "jwt_configuration"),
                   JwtConfigurationFields().Element(*client.JWTConfiguration));
    // Runs after the overlay, so scopes from the record and from the answer both end up as a text
    // map or null.
    jwt["scopes"] = TextMap(jwt.value("scopes", nlohmann::json()));
    // Fills in each setting that neither side supplied, so the element carries every attribute of
    // the schema.
    for (const auto& [name, attribute] : JwtConfigurationFields().Schema()) {
      if (!jwt.contains(name)) jwt[name] = nullptr;
    }
  }
  d.Set("jwt_configuration", AsBlock(std::move(jwt)));

  nlohmann::json mobile;
  const nlohmann::json answer(client.Mobile);
  for (const char* platform : {"android", "ios"}) {
    if (nlohmann::json settings = MobilePlatform(answer, platform); !settings.is_null()) {
      // Both platforms are entered as soon as one is found: with only ios answered, android is
      // present as null beside it. With neither, mobile stays null and the block is recorded as
      // absent.
      if (mobile.is_null()) mobile = {{"android", nullptr}, {"ios", nullptr}};
      mobile[platform] = std::move(settings);
    }
  }
  d.Set("mobile", AsBlock(std::move(mobile)));

  // Nothing recorded is laid underneath: each refresh token setting has a member, so none depends
  // on the record as secret_encoded does.
  d.Set("refresh_token", client.RefreshToken
                             ? AsBlock(RefreshTokenFields().Element(*client.RefreshToken))
                             : nlohmann::json());
}

}  // namespace ossel
