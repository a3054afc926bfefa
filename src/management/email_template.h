// E-mail templates: a fixed set, each identified by its name.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_EMAIL_TEMPLATE_FIELDS(X)                                                  \
  X(std::optional<std::string>, Template, "template", kOmitEmpty)                       \
  X(std::optional<std::string>, Body, "body", kOmitEmpty)                               \
  X(std::optional<std::string>, From, "from", kOmitEmpty)                               \
  X(std::optional<std::string>, ResultURL, "resultUrl", kOmitEmpty)                     \
  X(std::optional<std::string>, Subject, "subject", kOmitEmpty)                         \
  X(std::optional<std::string>, Syntax, "syntax", kOmitEmpty)                           \
  X(std::optional<long long>, URLLifetimeInSeconds, "urlLifetimeInSeconds", kOmitEmpty) \
  X(std::optional<bool>, Enabled, "enabled", kOmitEmpty)

struct EmailTemplate {
  OSSEL_RECORD_BODY(EmailTemplate, OSSEL_EMAIL_TEMPLATE_FIELDS)
};

class EmailTemplateManager {
 public:
  explicit EmailTemplateManager(const Management& management) : management_(management) {}

  // POST email-templates; fills email_template from the answer.
  common::Status Create(EmailTemplate& email_template) const;
  common::StatusOr<EmailTemplate> Read(const std::string& name) const;
  // PATCH: changes only the members present.
  common::Status Update(const std::string& name, EmailTemplate& email_template) const;
  // PUT: the template as a whole in place of the stored one.
  common::Status Replace(const std::string& name, EmailTemplate& email_template) const;

 private:
  const Management& management_;
};

}  // namespace management
