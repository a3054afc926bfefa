// ossel_prompt_custom_text: the texts one login prompt shows in one language,
// a JSON document of screens and their texts. Its id is "prompt:language".
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

framework::Resource newPromptCustomText();
// The id of every prompt and enabled language that holds texts.
common::StatusOr<std::vector<std::string>> ListPromptCustomTexts(const std::any& meta);

}  // namespace ossel
