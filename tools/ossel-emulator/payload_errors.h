// The service's 400 answers to a write body that does not fit a family's schema.
#pragma once

#include <string_view>

#include "api_response.h"

namespace ossel_emulator {

// "Payload validation error: DETAIL".
ApiResponse PayloadError(std::string_view detail);

// "... 'Additional properties not allowed: KEY'."
ApiResponse AdditionalPropertyError(std::string_view key);
// "... 'Invalid type for KEY'."
ApiResponse InvalidTypeError(std::string_view key);
// "... 'Missing required property: KEY'."
ApiResponse MissingPropertyError(std::string_view key);
// "... 'KEY' must not be empty."
ApiResponse EmptyPropertyError(std::string_view key);
// "... 'KEY' cannot be changed."
ApiResponse FixedPropertyError(std::string_view key);

}  // namespace ossel_emulator
