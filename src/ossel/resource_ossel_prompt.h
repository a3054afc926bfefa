// ossel_prompt: a handle on the tenant's prompt settings (which login
// experience it shows). Creating it applies the configured settings;
// deleting it only forgets the handle.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Prompt;
}  // namespace management

namespace ossel {

framework::Resource newPrompt();
// The one id the handle has, as the importer takes it.
common::StatusOr<std::vector<std::string>> ListPrompts(const std::any& meta);
management::Prompt buildPrompt(const framework::ResourceData& d);

}  // namespace ossel
