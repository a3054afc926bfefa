#include "ossel/resource_ossel_email_template.h"

#include "framework/validators.h"
#include "management/email_template.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"
#include "transport/trace_policy.h"

namespace ossel {

const std::vector<std::string>& EmailTemplateNames() {
  static const std::vector<std::string> names = {
      "verify_email",    "reset_email",        "welcome_email",
      "blocked_account", "stolen_credentials", "enrollment_email",
      "change_password", "password_reset",     "mfa_oob_code"};
  return names;
}

framework::Resource newEmailTemplate() {
  framework::Resource resource;
  resource.schema = {
      // Another name is another template: the old one is switched off and
      // the new one taken over.
      {"template", framework::String()
                       .Required()
                       .ForceNew()
                       .ValidateWith(framework::OneOfIgnoreCase(EmailTemplateNames()))
                       .SuppressDiff(framework::SuppressLetterCaseDiff)},
      {"body", framework::String().Required()},
      {"from", framework::String().Required()},
      // The tenant may hold these already; left out, they stay as they are.
      {"result_url", framework::String().Optional().Computed()},
      {"subject", framework::String().Required()},
      {"syntax", framework::String().Required()},
      {"url_lifetime_in_seconds", framework::Int().Optional().Computed()},
      {"enabled", framework::Bool().Required()},
  };
  resource.create = createEmailTemplate;
  resource.read = readEmailTemplate;
  resource.update = updateEmailTemplate;
  resource.del = deleteEmailTemplate;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::EmailTemplate buildEmailTemplate(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::EmailTemplate email_template;
  email_template.Template = String(data, "template");
  email_template.Body = String(data, "body");
  email_template.From = String(data, "from");
  email_template.ResultURL = String(data, "result_url");
  email_template.Subject = String(data, "subject");
  email_template.Syntax = String(data, "syntax");
  email_template.URLLifetimeInSeconds = Int(data, "url_lifetime_in_seconds");
  email_template.Enabled = Bool(data, "enabled");
  transport::WriteToStandardLog("[DEBUG] Template: " + email_template.String());
  return email_template;
}

// Takes the template over whether or not the tenant has it; no read
// follows, so the state holds the configured values.
common::Status createEmailTemplate(framework::ResourceData& d, const std::any& meta) {
  management::EmailTemplate email_template = buildEmailTemplate(d);
  const management::EmailTemplateManager templates(Api(meta));
  const std::string name = email_template.GetTemplate();
  common::Status status = templates.Read(name).ok() ? templates.Update(name, email_template)
                                                    : templates.Create(email_template);
  if (!status.ok()) return status;
  d.SetId(email_template.GetTemplate());
  return {};
}

common::Status readEmailTemplate(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::EmailTemplateManager(Api(meta)).Read(d.Id()),
                    [&](const management::EmailTemplate& email_template) {
                      d.SetId(email_template.GetTemplate());
                      d.Set("template", email_template.Template);
                      d.Set("body", email_template.Body);
                      d.Set("from", email_template.From);
                      d.Set("result_url", email_template.ResultURL);
                      d.Set("subject", email_template.Subject);
                      d.Set("syntax", email_template.Syntax);
                      d.Set("url_lifetime_in_seconds", email_template.URLLifetimeInSeconds);
                      d.Set("enabled", email_template.Enabled);
                      return common::Status();
                    });
}

common::Status updateEmailTemplate(framework::ResourceData& d, const std::any& meta) {
  management::EmailTemplate email_template = buildEmailTemplate(d);
  const management::EmailTemplateManager templates(Api(meta));
  return UpdatedThenRead(d, meta, templates.Update(d.Id(), email_template), readEmailTemplate);
}

// A template cannot be removed from the tenant: it is switched off.
common::Status deleteEmailTemplate(framework::ResourceData& d, const std::any& meta) {
  management::EmailTemplate off;
  off.Template = d.Id();
  off.Enabled = false;
  return DeleteOrGone(management::EmailTemplateManager(Api(meta)).Update(d.Id(), off));
}

}  // namespace ossel
