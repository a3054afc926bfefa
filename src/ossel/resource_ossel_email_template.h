// ossel_email_template: one of the tenant's fixed e-mail templates. Creating
// it takes the template over; deleting it switches the template off.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct EmailTemplate;
}  // namespace management

namespace ossel {

// The template names, in the order of the check.
const std::vector<std::string>& EmailTemplateNames();

framework::Resource newEmailTemplate();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListEmailTemplates(const std::any& meta);
// Also writes the record to the log: "[DEBUG] Template: " and its indented JSON.
management::EmailTemplate buildEmailTemplate(const framework::ResourceData& d);

}  // namespace ossel
