/*
 * Manages the tenant's one e-mail provider with four requests to the same fixed path, which is why
 * no method takes an id. Create and Update work on the caller's Email, while Read returns a new
 * one.
 */
#include "management/email.h"

#include "management/list_options.h"
#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::Status EmailManager::Create(Email& email) const {
  return management_.request("POST", management_.uri("emails", "provider"), &email);
}

common::StatusOr<Email> EmailManager::Read() const {
  // These names repeat the keys of OSSEL_EMAIL_FIELDS: a member added there must be added here
  // too, or Read won't ask for it.
  const std::string query =
      q({WithFields({"name", "enabled", "default_from_address", "credentials", "settings"})});
  return ReadRecord<Email>(management_, management_.uri("emails", "provider") + query);
}

common::Status EmailManager::Update(Email& email) const {
  return management_.request("PATCH", management_.uri("emails", "provider"), &email);
}

common::Status EmailManager::Delete() const {
  return management_.request("DELETE", management_.uri("emails", "provider"), nullptr);
}

}  // namespace management
