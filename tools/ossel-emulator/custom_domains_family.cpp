#include "custom_domains_family.h"

#include <functional>
#include <optional>

#include "crud_tables.h"
#include "member_kinds.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

const MemberKinds& DomainMembers() {
  static const MemberKinds kinds = {{"domain", JsonKind::kString},
                                    {"type", JsonKind::kString},
                                    {"verification_method", JsonKind::kString}};
  return kinds;
}

// The type and method are recorded lower-cased, whatever case was sent.
std::optional<ApiResponse> CheckDomain(nlohmann::json& body) {
  if (auto error = CheckBody(body, {DomainMembers(), {}, Nulls::kClear})) return error;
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

// The list is not paged, and a domain is never changed, only verified.
CustomDomainsFamily::CustomDomainsFamily() : CrudFamily(kCustomDomainsTable) {
  routes_.list = std::bind_front(&CustomDomainsFamily::List, this);
  routes_.update = {};
  AddObjectRoute(
      "verify", [this](const std::string& id, const ApiRequest&) { return Verify(id); }, "POST");
}

// A bare array: the service pages no custom domains.
ApiResponse CustomDomainsFamily::List(const ApiRequest&) {
  std::lock_guard lock(mutex_);
  return JsonResponse(200, nlohmann::json(objects_.all()));
}

std::optional<ApiResponse> CustomDomainsFamily::CheckBody(nlohmann::json& body, bool) {
  return CheckDomain(body);
}

// The first domain is the primary one.
std::optional<ApiResponse> CustomDomainsFamily::AdmitNew(nlohmann::json& body) {
  const std::string name = body["domain"].get<std::string>();
  // Domain names match in any case, and are kept as sent.
  if (objects_.Contains([&](const nlohmann::json& d) {
        return LowerCase(d["domain"].get<std::string>()) == LowerCase(name);
      })) {
    return ErrorResponse(409, "The custom domain already exists.");
  }
  nlohmann::json domain = {
      {"domain", name},
      {"type", body["type"]},
      {"primary", objects_.all().empty()},
      {"status", "pending_verification"},
      {"verification_method", body["verification_method"]},
      {"verification",
       {{"methods",
         {{{"name", "txt"},
           {"record", "ossel-domain-verification=" + RandomHex(32)},
           {"domain", "_ossel-challenge." + LowerCase(name)}}}}}},
  };
  body = std::move(domain);
  return std::nullopt;
}

// The emulated DNS always holds the record: the domain becomes ready, and a
// ready domain shows no verification records any more.
ApiResponse CustomDomainsFamily::Verify(const std::string& id) {
  std::lock_guard lock(mutex_);
  nlohmann::json* domain = Find(id);
  if (!domain) return NotFound();
  (*domain)["status"] = "ready";
  domain->erase("verification");
  return JsonResponse(200, *domain);
}

}  // namespace ossel_emulator
