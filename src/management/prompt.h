// Prompt settings: which login experience the tenant shows.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_PROMPT_FIELDS(X) \
  X(std::optional<std::string>, UniversalLoginExperience, "universal_login_experience", kOmitEmpty)

struct Prompt {
  OSSEL_RECORD_BODY(Prompt, OSSEL_PROMPT_FIELDS)
};

class PromptManager {
 public:
  explicit PromptManager(const Management& management) : management_(management) {}

  common::StatusOr<Prompt> Read() const;
  // PATCH; fills prompt from the answer.
  common::Status Update(Prompt& prompt) const;

 private:
  const Management& management_;
};

}  // namespace management
