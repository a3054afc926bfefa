/*
 * Keeps one email provider as a JSON object in memory and serves reads, creation, merging updates
 * and deletion of it. Handle picks the operation by method; the writing ones parse and check the
 * body first and take the mutex only afterwards, so a bad body is refused before the stored state
 * is looked at. The stored object keeps its secrets, and each answer that carries the provider
 * passes through Shown, which strips them from a copy.
 */
#include "email_provider_family.h"

#include <set>
#include <sstream>
#include <string>

#include "json_body.h"
#include "member_kinds.h"
#include "payload_errors.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoProvider = "There is no email provider configured.";

const MemberKinds& ProviderMembers() {
  static const MemberKinds kinds = {{"name", JsonKind::kString},
                                    {"enabled", JsonKind::kBool},
                                    {"default_from_address", JsonKind::kString},
                                    {"credentials", JsonKind::kObject},
                                    {"settings", JsonKind::kObject}};
  return kinds;
}

// One table covers the credentials of every kind of provider. Nothing here ties a member to the
// provider's name, so smtp_host passes the check whatever name says.
const MemberKinds& CredentialMembers() {
  static const MemberKinds kinds = {
      {"api_user", JsonKind::kString},    {"api_key", JsonKind::kString},
      {"accessKeyId", JsonKind::kString}, {"secretAccessKey", JsonKind::kString},
      {"region", JsonKind::kString},      {"smtp_host", JsonKind::kString},
      {"smtp_port", JsonKind::kInteger},  {"smtp_user", JsonKind::kString},
      {"smtp_pass", JsonKind::kString},   {"domain", JsonKind::kString}};
  return kinds;
}

std::optional<ApiResponse> CheckProvider(const nlohmann::json& body) {
  if (auto error = CheckBody(body, {ProviderMembers(), {}, Nulls::kClear})) return error;
  // Members inside credentials are checked only when it is an object; a null one has none to check
  // and is left to the caller.
  if (body.contains("credentials") && body["credentials"].is_object()) {
    return CheckBody(body["credentials"], {CredentialMembers(), {}, Nulls::kClear});
  }
  return std::nullopt;
}

// What any answer shows: the provider without its secrets.
nlohmann::json Shown(nlohmann::json provider) {
  // The parameter is a copy, so erasing leaves the stored provider intact. Erasing an absent key
  // does nothing, which lets one list serve all kinds: {"api_user": "u", "api_key": "k"} is shown
  // as {"api_user": "u"}.
  if (provider.contains("credentials") && provider["credentials"].is_object()) {
    for (const char* secret : {"api_key", "accessKeyId", "secretAccessKey", "smtp_pass"}) {
      provider["credentials"].erase(secret);
    }
  }
  return provider;
}

// fields=a,b with include_fields=true keeps those members; with false it drops them.
nlohmann::json Selected(const nlohmann::json& provider, const ApiRequest& request) {
  auto fields = request.query.find("fields");
  if (fields == request.query.end()) return provider;
  std::set<std::string> named;
  std::stringstream list(fields->second);
  for (std::string field; std::getline(list, field, ',');) named.insert(field);
  auto include = request.query.find("include_fields");
  const bool keep = include == request.query.end() || include->second != "false";
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : provider.items()) {
    // Equality covers both modes: with fields=name, the key name is kept when keep is true and
    // dropped when it is false, and enabled the other way round. Only top-level members can be
    // picked.
    if (named.contains(key) == keep) out[key] = value;
  }
  return out;
}

}  // namespace

ApiResponse EmailProviderFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 2 || request.segments[1] != "provider") {
    return ErrorResponse(404, "Not Found");
  }
  if (request.method == "GET") return Read(request);
  if (request.method == "POST") return Create(request);
  if (request.method == "PATCH") return Update(request);
  if (request.method == "DELETE") return Delete();
  return ErrorResponse(405, "Method Not Allowed");
}

void EmailProviderFamily::Reset() {
  std::lock_guard lock(mutex_);
  provider_.reset();
}

ApiResponse EmailProviderFamily::Read(const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  if (!provider_) return ErrorResponse(404, kNoProvider);
  // Secrets go before the selection, so fields=credentials cannot bring them back.
  return JsonResponse(200, Selected(Shown(*provider_), request));
}

ApiResponse EmailProviderFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckProvider(body)) return *error;
  // A null counts as missing here, although the type check lets nulls be handled separately. After
  // this loop name is a string, which get_ref below needs, as it throws on another type.
  for (const char* required : {"name", "credentials"}) {
    if (!body.contains(required) || body[required].is_null()) {
      return MissingPropertyError(required);
    }
  }
  if (body["name"].get_ref<const std::string&>().empty()) return EmptyPropertyError("name");
  std::lock_guard lock(mutex_);
  // Tested under the same lock as the store below, so of two simultaneous creations one gets 201
  // and the other 409.
  if (provider_) return ErrorResponse(409, "An email provider is already configured.");
  if (!body.contains("enabled")) body["enabled"] = true;
  provider_ = body;
  return JsonResponse(201, Shown(*provider_));
}

ApiResponse EmailProviderFamily::Update(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckProvider(body)) return *error;
  std::lock_guard lock(mutex_);
  if (!provider_) return ErrorResponse(404, kNoProvider);
  // Given credentials replace the stored ones whole, as the client sends the
  // whole entry; the other members merge.
  if (body.contains("credentials") && body["credentials"].is_object()) {
    (*provider_)["credentials"] = body["credentials"];
    // Taken out so that the merge handles only the other members. With {"api_user": "u", "region":
    // "r"} stored, a PATCH of {"api_key": "k"} leaves api_key alone. Null credentials stay in the
    // body and go through the merge.
    body.erase("credentials");
  }
  MergeObject(*provider_, body);
  return JsonResponse(200, Shown(*provider_));
}

ApiResponse EmailProviderFamily::Delete() {
  std::lock_guard lock(mutex_);
  if (!provider_) return ErrorResponse(404, kNoProvider);
  // Emptying the optional lets a later POST succeed again; a second DELETE gets 404.
  provider_.reset();
  return NoContent();
}

}  // namespace ossel_emulator
