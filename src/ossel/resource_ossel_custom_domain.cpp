#include "ossel/resource_ossel_custom_domain.h"

#include "framework/validators.h"
#include "management/custom_domain.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {
namespace {

using framework::Type;
using nlohmann::json;

// Case is ignored, and the tenant records these lower-cased: a difference
// of letter case alone must not replace a live domain.
framework::Attribute AnyCaseOneOf(std::vector<std::string> words) {
  return framework::String()
      .Required()
      .ForceNew()
      .ValidateWith(framework::OneOfIgnoreCase(std::move(words)))
      .SuppressDiff(framework::SuppressLetterCaseDiff);
}

// The tenant picks txt for a domain created without a method, so a
// configuration may leave it out: recorded from the tenant, and leaving it
// out later keeps the recorded one instead of replacing the domain.
framework::Attribute TenantChosenMethod() {
  return framework::String()
      .Optional()
      .Computed()
      .ForceNew()
      .ValidateWith(framework::OneOfIgnoreCase({"txt"}))
      .SuppressDiff(framework::SuppressLetterCaseDiff);
}

// The tenant's method maps, as maps of texts.
json MethodsValue(const management::CustomDomainVerification& verification) {
  json methods = json::array();
  for (const auto& method : verification.Methods) {
    json entry = json::object();
    for (const auto& [key, value] : method) {
      if (value.is_null()) continue;
      entry[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    methods.push_back(std::move(entry));
  }
  return methods;
}

}  // namespace

framework::Resource newCustomDomain() {
  framework::Resource resource;
  resource.schema = {
      {"domain", framework::String().Required().ForceNew()},
      {"type", AnyCaseOneOf({"ossel_managed_certs", "self_managed_certs"})},
      {"primary", framework::Bool().Computed()},
      {"status", framework::String().Computed()},
      {"verification_method", TenantChosenMethod()},
      {"verification",
       framework::ListOfBlock({{"methods", framework::ListOf(Type::kMap).Computed()}})
           .Computed()
           .MaxItems(1)},
  };
  resource.create = createCustomDomain;
  resource.read = readCustomDomain;
  resource.del = deleteCustomDomain;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::CustomDomain buildCustomDomain(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::CustomDomain domain;
  domain.Domain = String(data, "domain");
  domain.Type = String(data, "type");
  domain.VerificationMethod = String(data, "verification_method");
  return domain;
}

common::Status createCustomDomain(framework::ResourceData& d, const std::any& meta) {
  management::CustomDomain domain = buildCustomDomain(d);
  return CreateThenRead(
      d, meta, [&] { return management::CustomDomainManager(Api(meta)).Create(domain); },
      [&] { return domain.GetID(); }, readCustomDomain);
}

common::Status readCustomDomain(framework::ResourceData& d, const std::any& meta) {
  const management::CustomDomainManager custom_domain_manager(Api(meta));
  return ReadOrGone(
      d, custom_domain_manager.Read(d.Id()), [&](const management::CustomDomain& domain) {
        d.SetId(domain.GetID());
        d.Set("domain", domain.Domain);
        d.Set("type", domain.Type);
        d.Set("primary", domain.Primary);
        d.Set("status", domain.Status);
        // Else the recorded method stays: an import must not
        // plan a replacement of a live domain.
        if (domain.VerificationMethod) {
          d.Set("verification_method", domain.VerificationMethod);
        }
        if (const auto* verification = domain.GetVerification()) {
          d.Set("verification", json::array({{{"methods", MethodsValue(*verification)}}}));
        }
        return common::Status();
      });
}

common::Status deleteCustomDomain(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::CustomDomainManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
