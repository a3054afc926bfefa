/*
 * Sends the four template operations to the email-templates path through the shared client. Create
 * posts to the collection itself, while the others append the name as a second segment, which uri
 * escapes. The writing calls decode the answer into the caller's object, so it can change on
 * success.
 */
#include "management/email_template.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::Status EmailTemplateManager::Create(EmailTemplate& email_template) const {
  return management_.request("POST", management_.uri("email-templates"), &email_template);
}

common::StatusOr<EmailTemplate> EmailTemplateManager::Read(const std::string& name) const {
  return ReadNewRecord<EmailTemplate>(management_, "GET", management_.uri("email-templates", name));
}

common::Status EmailTemplateManager::Update(const std::string& name,
                                            EmailTemplate& email_template) const {
  return management_.request("PATCH", management_.uri("email-templates", name), &email_template);
}

common::Status EmailTemplateManager::Replace(const std::string& name,
                                             EmailTemplate& email_template) const {
  return management_.request("PUT", management_.uri("email-templates", name), &email_template);
}

}  // namespace management
