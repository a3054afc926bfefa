/*
 * Connects a tenant's rules to the shared resource machinery, which supplies the create, read,
 * update and delete steps. RuleFields is the one table behind the schema, the built request and
 * the reads, so a new setting belongs there.
 */
#include "ossel/resource_ossel_rule.h"

#include "framework/validators.h"
#include "management/rule.h"
#include "ossel/listed_ids.h"
#include "ossel/provider.h"
#include "ossel/standard_type.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::Rule;

// Order and enabled are optional and computed, so a configuration that leaves them out accepts the
// values the service holds.
const Binding<Rule>& RuleFields() {
  static const Binding<Rule> fields = {
      {"name",
       framework::String().Required().ValidateWith(framework::MatchesPattern(
           RuleNamePattern(),
           "Can only contain alphanumeric characters, spaces and '-'. Can neither start "
           "nor end with '-' or spaces.")),
       &Rule::Name},
      {"script", framework::String().Required(), &Rule::Script},
      {"order", framework::Int().Optional().Computed(), &Rule::Order},
      {"enabled", framework::Bool().Optional().Computed(), &Rule::Enabled},
  };
  return fields;
}

}  // namespace

framework::Resource newRule() {
  return StandardType<management::RuleManager>{RuleFields(), buildRule, &Rule::ID}.Resource();
}

management::Rule buildRule(const framework::ResourceData& d) { return RuleFields().Build(d); }

ListedIds ListRules(const std::any& meta) {
  return PagedIds<management::RuleManager>(meta, &management::RuleList::Rules,
                                           &management::Rule::GetID);
}

// An object is found by its name.
ListedIds FindRules(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  // A missing name matches no rule and ends the search before any listing.
  if (name.empty()) return std::vector<std::string>{};
  return PagedMatches<management::RuleManager>(
      meta, &management::RuleList::Rules, &management::Rule::GetID,
      [&](const management::Rule& c) { return c.GetName() == name; });
}

std::vector<common::Status> ReadListedRules(std::vector<framework::ResourceData>& batch,
                                            const std::any& meta) {
  // Made of the same three parts as in newRule, and the two must stay alike for batch reads and
  // single reads to agree.
  return StandardType<management::RuleManager>{RuleFields(), buildRule, &Rule::ID}.ReadListed(
      batch, meta, &management::RuleList::Rules, &Rule::GetID);
}

}  // namespace ossel
