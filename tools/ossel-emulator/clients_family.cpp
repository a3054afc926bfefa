/*
 * Checks, completes and stores the clients served under /clients, on top of the shared request
 * flow of CrudFamily. A POST body passes CheckBody and then PrepareNew, which turns it into the
 * full stored object. A PATCH body passes CheckBody and is then merged into the stored object by
 * ApplyPatch, while the family's lock is held. Both paths share one validator, so the later steps
 * can rely on the member types it has checked. Grants depend on clients: WhileExists holds a
 * client in place while a grant is stored, and OnDeleted tells the grants when a client is gone.
 */
#include "clients_family.h"

#include <algorithm>
#include <array>
#include <optional>

#include "crud_tables.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

// Member names grouped by the JSON type they must have. A name added to one of these lists is
// type-checked by ValidateClientBody on both POST and PATCH.
constexpr std::array kStringMembers = {"name",
                                       "description",
                                       "app_type",
                                       "logo_uri",
                                       "cross_origin_loc",
                                       "custom_login_page",
                                       "custom_login_page_preview",
                                       "form_template",
                                       "token_endpoint_auth_method"};
constexpr std::array kBoolMembers = {"is_first_party",      "is_token_endpoint_ip_header_trusted",
                                     "oidc_conformant",     "sso",
                                     "sso_disabled",        "cross_origin_auth",
                                     "custom_login_page_on"};
constexpr std::array kArrayMembers = {"callbacks",      "allowed_origins", "web_origins",
                                      "client_aliases", "allowed_clients", "allowed_logout_urls",
                                      "grant_types",    "signing_keys"};
constexpr std::array kObjectMembers = {"jwt_configuration", "encryption_key", "addons",
                                       "client_metadata",   "mobile",         "refresh_token"};
constexpr std::array kAuthMethods = {"none", "client_secret_post", "client_secret_basic"};

// What the service holds for a client whose refresh_token leaves a member out.
const nlohmann::json& RefreshTokenDefaults() {
  // Built once, on the first call, and shared by reference. New clients are completed from it, and
  // so is a PATCH on a client that holds no refresh_token.
  static const nlohmann::json defaults = {
      {"rotation_type", "non-rotating"},
      {"expiration_type", "non-expiring"},
      {"leeway", 0},
      {"token_lifetime", 2592000},
      {"infinite_token_lifetime", true},
      {"infinite_idle_token_lifetime", true},
      {"idle_token_lifetime", 1296000},
  };
  return defaults;
}

// `key` is a std::string, so the search compares text; with two const char* it would compare
// addresses.
template <std::size_t N>
bool Listed(const std::array<const char*, N>& names, const std::string& key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// The members checked here may be left out but not be null: a null is neither one of the words, an
// integer nor a boolean, so each check refuses it.
std::optional<ApiResponse> ValidateRefreshToken(const nlohmann::json& refresh) {
  const std::pair<const char*, std::array<const char*, 2>> words[] = {
      {"rotation_type", {"rotating", "non-rotating"}},
      {"expiration_type", {"expiring", "non-expiring"}},
  };
  for (const auto& [key, allowed] : words) {
    auto it = refresh.find(key);
    if (it == refresh.end()) continue;
    if (!it->is_string() || !Listed(allowed, it->get<std::string>())) {
      return PayloadError("'refresh_token." + std::string(key) + "' must be one of " + allowed[0] +
                          ", " + allowed[1] + ".");
    }
  }
  for (const char* key : {"leeway", "token_lifetime", "idle_token_lifetime"}) {
    auto it = refresh.find(key);
    if (it == refresh.end()) continue;
    // A number written as 2.0 is refused too, because it is parsed as floating point.
    if (!it->is_number_integer() || it->get<long long>() < 0) {
      return PayloadError("'refresh_token." + std::string(key) +
                          "' must be an integer of at least 0.");
    }
  }
  for (const char* key : {"infinite_token_lifetime", "infinite_idle_token_lifetime"}) {
    if (auto it = refresh.find(key); it != refresh.end() && !it->is_boolean()) {
      return InvalidTypeError("refresh_token." + std::string(key));
    }
  }
  return std::nullopt;
}

// Members the refresh_token object leaves out keep `held`'s value.
nlohmann::json CompletedRefreshToken(const nlohmann::json& sent, nlohmann::json held) {
  // `held` is a copy, so the caller's object stays as it was. With the defaults held, {"leeway":
  // 30} gives leeway 30 and leaves the other six members at their defaults.
  for (const auto& [key, value] : sent.items()) {
    if (!value.is_null()) held[key] = value;
  }
  return held;
}

// Checks the members whose type the service knows; anything else is stored as sent.
// On update a null member is allowed (it removes the member), except for `name`.
std::optional<ApiResponse> ValidateClientBody(const nlohmann::json& body, bool creating) {
  for (const auto& [key, value] : body.items()) {
    // A null name falls through to the string test and is refused, so a PATCH cannot remove the
    // name. Other nulls pass on POST as well, where PrepareNew drops them.
    if (value.is_null() && key != "name") continue;
    bool ok = true;
    if (Listed(kStringMembers, key)) {
      ok = value.is_string();
    } else if (Listed(kBoolMembers, key)) {
      ok = value.is_boolean();
    } else if (Listed(kArrayMembers, key)) {
      ok = value.is_array();
    } else if (Listed(kObjectMembers, key)) {
      ok = value.is_object();
    }
    if (!ok) return InvalidTypeError(key);
  }
  if (creating && (!body.contains("name") || body["name"].is_null())) {
    return MissingPropertyError("name");
  }
  // get_ref throws on anything but a string; the loop above has already refused a name of another
  // type.
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  // A null client_metadata has passed the loop above, so the object test is needed before its
  // items are read.
  if (auto metadata = body.find("client_metadata");
      metadata != body.end() && metadata->is_object()) {
    for (const auto& [key, value] : metadata->items()) {
      // On update a null value removes that key.
      if (!value.is_string() && !(value.is_null() && !creating)) {
        return InvalidTypeError("client_metadata." + key);
      }
    }
  }
  // A null refresh_token skips these checks; on PATCH it removes the whole member.
  if (auto refresh = body.find("refresh_token"); refresh != body.end() && refresh->is_object()) {
    if (auto error = ValidateRefreshToken(*refresh)) return error;
  }
  if (auto method = body.find("token_endpoint_auth_method");
      method != body.end() && method->is_string() &&
      !Listed(kAuthMethods, method->get<std::string>())) {
    return PayloadError(
        "'token_endpoint_auth_method' must be one of none, client_secret_post, "
        "client_secret_basic.");
  }
  return std::nullopt;
}

// What the service fills in for the members a new client leaves out.
void ApplyServiceDefaults(nlohmann::json& client) {
  // value() throws if app_type is present but not a string, so the body must be validated and rid
  // of nulls before this runs.
  const std::string app_type = client.value("app_type", "");
  const bool browser_or_device = app_type == "spa" || app_type == "native";
  // The test is for presence, so an empty list that was sent is kept. For "spa" the default has
  // three grant types and no client_credentials; a client without app_type takes the last branch
  // and gets all four.
  if (!client.contains("grant_types")) {
    if (browser_or_device) {
      client["grant_types"] = {"authorization_code", "implicit", "refresh_token"};
    } else if (app_type == "non_interactive") {
      client["grant_types"] = {"client_credentials"};
    } else {
      client["grant_types"] = {"authorization_code", "implicit", "refresh_token",
                               "client_credentials"};
    }
  }
  if (!client.contains("token_endpoint_auth_method")) {
    client["token_endpoint_auth_method"] = browser_or_device ? "none" : "client_secret_post";
  }
  const std::pair<const char*, bool> flags[] = {
      {"is_first_party", true},       {"oidc_conformant", false},
      {"custom_login_page_on", true}, {"is_token_endpoint_ip_header_trusted", false},
      {"sso_disabled", false},        {"cross_origin_auth", false},
  };
  for (const auto& [key, value] : flags) {
    if (!client.contains(key)) client[key] = value;
  }
  // Runs even when no refresh_token was sent: the empty object then leaves every default in place,
  // so a new client is stored with a complete refresh_token.
  client["refresh_token"] = CompletedRefreshToken(
      client.value("refresh_token", nlohmann::json::object()), RefreshTokenDefaults());
}

}  // namespace

// `grants` may be null, in which case deletions are told to no one. The sub-route is registered
// for POST, so Handle answers 405 to other methods on it.
ClientsFamily::ClientsFamily(GrantCascade* grants) : CrudFamily(kClientsTable), grants_(grants) {
  // The management client sends the literal null as the body; nothing in it is read.
  AddObjectRoute(
      "rotate-secret",
      [this](const std::string& id, const ApiRequest&) { return RotateSecret(id); }, "POST");
}

bool ClientsFamily::WhileExists(const std::string& client_id, const std::function<void()>& then) {
  // `then` runs with this family's lock held, so a DELETE of the client waits until it returns. It
  // may take only locks that come later in the lock order.
  return WhileStored("client_id", client_id, then);
}

// On PATCH the assigned members may be sent back unchanged; ApplyPatch sees to them.
std::optional<ApiResponse> ClientsFamily::CheckBody(nlohmann::json& body, bool creating) {
  for (const char* assigned : {"client_id", "client_secret"}) {
    // Presence alone counts on creation, so {"client_id": null} is refused as well.
    if (creating && body.contains(assigned)) {
      return PayloadError("'" + std::string(assigned) + "' is assigned by the service.");
    }
  }
  return ValidateClientBody(body, creating);
}

// Runs before the lock is taken and touches only the request's own body.
std::optional<ApiResponse> ClientsFamily::PrepareNew(nlohmann::json& body) {
  nlohmann::json client = nlohmann::json::object();
  for (auto& [key, value] : body.items()) {
    // Nulls must go before the defaults are applied, since a null member would count as present.
    // {"name": "a", "grant_types": null} thus gets the default grant types.
    if (!value.is_null()) client[key] = std::move(value);
  }
  ApplyServiceDefaults(client);
  client["client_id"] = RandomAlphanumeric(32);
  client["client_secret"] = RandomUrlSafe(64);
  body = std::move(client);
  return std::nullopt;
}

// `client` is the stored object itself, changed in place under the lock. The refusals come before
// the first change, so a refused PATCH leaves it as it was.
std::optional<ApiResponse> ClientsFamily::ApplyPatch(const std::string&, nlohmann::json& client,
                                                     nlohmann::json& body) {
  // Sending the current value back is not a change; anything else is refused.
  for (const char* assigned : {"client_id", "client_secret"}) {
    // A null differs from the stored string, so neither member can be erased by the loop below.
    if (body.contains(assigned) && body[assigned] != client.value(assigned, "")) {
      return FixedPropertyError(assigned);
    }
  }
  for (auto& [key, value] : body.items()) {
    if (value.is_null()) {
      client.erase(key);
    } else if (key == "refresh_token") {
      // Merged over the held object, so {"leeway": 5} changes only leeway. After an earlier PATCH
      // has removed refresh_token, the merge starts from the defaults again.
      client[key] =
          CompletedRefreshToken(value, client.value("refresh_token", RefreshTokenDefaults()));
    } else if (key == "client_metadata") {
      // operator[] adds a null when the client has no metadata yet, and erase() throws on a null,
      // so it is made an object first. Metadata {"a": "1", "b": "2"} patched with {"a": null, "c":
      // "3"} becomes {"b": "2", "c": "3"}.
      nlohmann::json& metadata = client[key];
      if (!metadata.is_object()) metadata = nlohmann::json::object();
      for (auto& [meta_key, meta_value] : value.items()) {
        if (meta_value.is_null()) {
          metadata.erase(meta_key);
        } else {
          metadata[meta_key] = std::move(meta_value);
        }
      }
    } else {
      client[key] = std::move(value);
    }
  }
  return std::nullopt;
}

// Locks for itself, because Handle calls sub-route handlers without the lock. The client_id stays
// the same, so grants that name the client still match; the answer carries the new secret.
ApiResponse ClientsFamily::RotateSecret(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* client = Find(id);
  if (!client) return NotFound();
  (*client)["client_secret"] = RandomUrlSafe(64);
  return JsonResponse(200, *client);
}

// CrudFamily::Delete calls this with the clients' lock still held, so the grants' lock is taken
// second, as the lock order demands.
void ClientsFamily::OnDeleted(const std::string& id, const nlohmann::json&) {
  if (grants_) grants_->ForgetClient(id);
}

}  // namespace ossel_emulator
