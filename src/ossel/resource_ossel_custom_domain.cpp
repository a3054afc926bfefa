#include "ossel/resource_ossel_custom_domain.h"

#include "framework/validators.h"
#include "management/custom_domain.h"
#include "ossel/listed_ids.h"
#include "ossel/standard_type.h"
#include "ossel/wire_binding.h"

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

using management::CustomDomain;
using Row = Bound<CustomDomain>;

const Binding<CustomDomain>& CustomDomainFields() {
  static const Binding<CustomDomain> fields = {
      {"domain", framework::String().Required().ForceNew(), &CustomDomain::Domain},
      {"type", AnyCaseOneOf({"ossel_managed_certs", "self_managed_certs"}), &CustomDomain::Type},
      {"primary", framework::Bool().Computed(), &CustomDomain::Primary},
      {"status", framework::String().Computed(), &CustomDomain::Status},
      // Else the recorded method stays: an import must not plan a
      // replacement of a live domain.
      Row("verification_method", TenantChosenMethod(), &CustomDomain::VerificationMethod)
          .Read(ReadBack::kWhenPresent),
      {"verification",
       framework::ListOfBlock({{"methods", framework::ListOf(Type::kMap).Computed()}})
           .Computed()
           .MaxItems(1)},
  };
  return fields;
}

common::Status ReadVerification(framework::ResourceData& d, const CustomDomain& domain,
                                const std::any&) {
  if (const auto* verification = domain.GetVerification()) {
    d.Set("verification", json::array({{{"methods", MethodsValue(*verification)}}}));
  }
  return {};
}

}  // namespace

// Every setting forces a new domain, so there is no update.
framework::Resource newCustomDomain() {
  framework::Resource resource =
      StandardType<management::CustomDomainManager>{CustomDomainFields(), buildCustomDomain,
                                                    &CustomDomain::ID, IdOnRead::kFromAnswer,
                                                    ReadVerification}
          .Resource();
  resource.update = nullptr;
  return resource;
}

management::CustomDomain buildCustomDomain(const framework::ResourceData& d) {
  return CustomDomainFields().Build(d);
}

ListedIds ListCustomDomains(const std::any& meta) {
  auto all = management::CustomDomainManager(Api(meta)).List();
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  for (const auto& domain : *all) ids.push_back(domain.GetID());
  return ids;
}

}  // namespace ossel
