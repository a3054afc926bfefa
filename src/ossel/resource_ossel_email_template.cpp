#include "ossel/resource_ossel_email_template.h"

#include "framework/validators.h"
#include "management/email_template.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/standard_type.h"
#include "ossel/wire_binding.h"
#include "transport/trace_policy.h"

namespace ossel {

const std::vector<std::string>& EmailTemplateNames() {
  static const std::vector<std::string> names = {
      "verify_email",    "reset_email",        "welcome_email",
      "blocked_account", "stolen_credentials", "enrollment_email",
      "change_password", "password_reset",     "mfa_oob_code"};
  return names;
}

namespace {

using management::EmailTemplate;

const Binding<EmailTemplate>& EmailTemplateFields() {
  static const Binding<EmailTemplate> fields = {
      // Another name is another template: the old one is switched off and
      // the new one taken over.
      {"template",
       framework::String()
           .Required()
           .ForceNew()
           .ValidateWith(framework::OneOfIgnoreCase(EmailTemplateNames()))
           .SuppressDiff(framework::SuppressLetterCaseDiff),
       &EmailTemplate::Template},
      {"body", framework::String().Required(), &EmailTemplate::Body},
      {"from", framework::String().Required(), &EmailTemplate::From},
      // The tenant may hold these already; left out, they stay as they are.
      {"result_url", framework::String().Optional().Computed(), &EmailTemplate::ResultURL},
      {"subject", framework::String().Required(), &EmailTemplate::Subject},
      {"syntax", framework::String().Required(), &EmailTemplate::Syntax},
      {"url_lifetime_in_seconds", framework::Int().Optional().Computed(),
       &EmailTemplate::URLLifetimeInSeconds},
      {"enabled", framework::Bool().Required(), &EmailTemplate::Enabled},
  };
  return fields;
}

// Reads and updates are the standard ones; a create takes the template over
// and a delete switches it off.
using EmailTemplateType = StandardType<management::EmailTemplateManager, EmailTemplate>;

const EmailTemplateType& Type() {
  static const EmailTemplateType type{EmailTemplateFields(), buildEmailTemplate,
                                      &EmailTemplate::Template, IdOnRead::kFromAnswer};
  return type;
}

// Takes the template over whether or not the tenant has it; no read
// follows, so the state holds the configured values.
common::Status Create(framework::ResourceData& d, const std::any& meta) {
  EmailTemplate email_template = buildEmailTemplate(d);
  const management::EmailTemplateManager templates(Api(meta));
  const std::string name = email_template.GetTemplate();
  common::Status status = templates.Read(name).ok() ? templates.Update(name, email_template)
                                                    : templates.Create(email_template);
  if (!status.ok()) return status;
  d.SetId(email_template.GetTemplate());
  return {};
}

// A template cannot be removed from the tenant: it is switched off.
common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  EmailTemplate off;
  off.Template = d.Id();
  off.Enabled = false;
  return DeleteOrGone(management::EmailTemplateManager(Api(meta)).Update(d.Id(), off));
}

}  // namespace

framework::Resource newEmailTemplate() {
  return ResourceOf(
      EmailTemplateFields().Schema(), Create,
      [](auto& d, const auto& meta) { return Type().Read(d, meta); },
      [](auto& d, const auto& meta) { return Type().Update(d, meta); }, Delete);
}

management::EmailTemplate buildEmailTemplate(const framework::ResourceData& d) {
  EmailTemplate email_template = EmailTemplateFields().Build(d);
  transport::WriteToStandardLog("[DEBUG] Template: " + email_template.String());
  return email_template;
}

// The nine templates are fixed; those the tenant knows exist.
ListedIds ListEmailTemplates(const std::any& meta) {
  std::vector<std::string> ids;
  for (const auto& name : EmailTemplateNames()) {
    auto found = management::EmailTemplateManager(Api(meta)).Read(name);
    if (found.ok()) {
      ids.push_back(name);
    } else if (!management::IsNotFound(found.status())) {
      return found.status();
    }
  }
  return ids;
}

}  // namespace ossel
