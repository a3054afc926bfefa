// Test controls served outside /api/v2/ under /__emulator/.
#pragma once

#include <string>

#include "api_response.h"
#include "emulator.h"

namespace ossel_emulator {

inline constexpr std::string_view kControlPrefix = "/__emulator/";

// `raw_path` starts with kControlPrefix; the caller has checked the client credentials.
ApiResponse HandleControl(Emulator& emulator, const std::string& method,
                          const std::string& raw_path, const std::string& body);

}  // namespace ossel_emulator
