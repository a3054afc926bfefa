// The custom texts of one login prompt in one language: a JSON document of
// screens and their texts, stored whole.
#pragma once

#include <string>

#include "common/status.h"
#include "management/wire.h"

namespace management {

class Management;

// Screen name to its texts; numbers stay exact.
using CustomText = wire::ExactAnyMap;

class PromptCustomTextManager {
 public:
  explicit PromptCustomTextManager(const Management& management) : management_(management) {}

  // GET prompts/{prompt}/custom-text/{language}; {} when none is set.
  common::StatusOr<CustomText> Read(const std::string& prompt, const std::string& language) const;
  // PUT: the document replaces the stored one; {} removes it.
  common::Status Put(const std::string& prompt, const std::string& language,
                     CustomText& text) const;

 private:
  const Management& management_;
};

}  // namespace management
