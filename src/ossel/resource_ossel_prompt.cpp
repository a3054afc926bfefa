/*
 * Exposes the tenant's prompt settings as a singleton resource: one binding table supplies the
 * schema and the record that buildPrompt makes, and SingletonType provides the operations around
 * them.
 */
#include "ossel/resource_ossel_prompt.h"

#include "framework/validators.h"
#include "management/prompt.h"
#include "ossel/singleton_type.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::Prompt;

// The tenant always holds a value, so leaving it out keeps the tenant's.
const Binding<Prompt>& PromptFields() {
  static const Binding<Prompt> fields = {
      {"universal_login_experience",
       framework::String().Optional().Computed().ValidateWith(framework::OneOf({"new", "classic"})),
       &Prompt::UniversalLoginExperience},
  };
  return fields;
}

}  // namespace

// The id given here must stay equal to the one ListPrompts returns, or an import would use another
// id than a create.
framework::Resource newPrompt() {
  return SingletonType<management::PromptManager, Prompt>{PromptFields(), buildPrompt, "prompts"}
      .Resource();
}

Prompt buildPrompt(const framework::ResourceData& d) { return PromptFields().Build(d); }

common::StatusOr<std::vector<std::string>> ListPrompts(const std::any&) {
  return std::vector<std::string>{"prompts"};
}

}  // namespace ossel
