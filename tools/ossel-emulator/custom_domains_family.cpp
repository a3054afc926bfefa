#include "custom_domains_family.h"

#include <functional>
#include <optional>

#include "json_body.h"
#include "member_kinds.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoDomain = "The custom domain does not exist.";

const MemberKinds& DomainMembers() {
  static const MemberKinds kinds = {{"domain", MemberKind::kString},
                                    {"type", MemberKind::kString},
                                    {"verification_method", MemberKind::kString}};
  return kinds;
}

// The type and method are recorded lower-cased, whatever case was sent.
std::optional<ApiResponse> CheckDomain(nlohmann::json& body) {
  if (auto error = CheckMembers(body, DomainMembers())) return error;
  for (const char* required : {"domain", "type"}) {
    if (!body.contains(required) || body[required].is_null()) {
      return MissingPropertyError(required);
    }
  }
  if (body["domain"].get_ref<const std::string&>().empty()) return EmptyPropertyError("domain");
  std::string type = LowerCase(body["type"].get<std::string>());
  if (type != "ossel_managed_certs" && type != "self_managed_certs") {
    return InvalidTypeError("type");
  }
  body["type"] = std::move(type);
  std::string method =
      body.contains("verification_method") && body["verification_method"].is_string()
          ? LowerCase(body["verification_method"].get<std::string>())
          : std::string("txt");
  if (method != "txt") return InvalidTypeError("verification_method");
  body["verification_method"] = std::move(method);
  return std::nullopt;
}

}  // namespace

CustomDomainsFamily::CustomDomainsFamily()
    : routes_{.list = std::bind_front(&CustomDomainsFamily::List, this),
              .create = std::bind_front(&CustomDomainsFamily::Create, this),
              .read = std::bind_front(&CustomDomainsFamily::Read, this),
              .remove = std::bind_front(&CustomDomainsFamily::Delete, this)} {}

ApiResponse CustomDomainsFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() == 3 && segments[2] == "verify") {
    if (request.method != "POST") return ErrorResponse(405, "Method Not Allowed");
    return Verify(segments[1]);
  }
  return RouteObjects(request, routes_);
}

void CustomDomainsFamily::Reset() {
  std::lock_guard lock(mutex_);
  domains_.Clear();
}

// A bare array: the service pages no custom domains.
ApiResponse CustomDomainsFamily::List(const ApiRequest&) {
  std::lock_guard lock(mutex_);
  return JsonResponse(200, nlohmann::json(domains_.all()));
}

ApiResponse CustomDomainsFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = CheckDomain(body)) return *error;
  const std::string name = body["domain"].get<std::string>();
  std::lock_guard lock(mutex_);
  // Domain names match in any case, and are kept as sent.
  if (domains_.Contains([&](const nlohmann::json& d) {
        return LowerCase(d["domain"].get<std::string>()) == LowerCase(name);
      })) {
    return ErrorResponse(409, "The custom domain already exists.");
  }
  nlohmann::json domain = {
      {"custom_domain_id", NewId("cd_")},
      {"domain", name},
      {"type", body["type"]},
      {"primary", domains_.all().empty()},
      {"status", "pending_verification"},
      {"verification_method", body["verification_method"]},
      {"verification",
       {{"methods",
         {{{"name", "txt"},
           {"record", "ossel-domain-verification=" + RandomHex(32)},
           {"domain", "_ossel-challenge." + LowerCase(name)}}}}}},
  };
  domains_.Add(domain);
  return JsonResponse(201, domain);
}

ApiResponse CustomDomainsFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* domain = domains_.Find(MemberIs("custom_domain_id", id));
  if (!domain) return ErrorResponse(404, kNoDomain);
  return JsonResponse(200, *domain);
}

ApiResponse CustomDomainsFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!domains_.Remove(MemberIs("custom_domain_id", id))) return ErrorResponse(404, kNoDomain);
  return NoContent();
}

// The emulated DNS always holds the record: the domain becomes ready, and a
// ready domain shows no verification records any more.
ApiResponse CustomDomainsFamily::Verify(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* domain = domains_.Find(MemberIs("custom_domain_id", id));
  if (!domain) return ErrorResponse(404, kNoDomain);
  (*domain)["status"] = "ready";
  domain->erase("verification");
  return JsonResponse(200, *domain);
}

}  // namespace ossel_emulator
