// Process-wide memory of the client-authentication style that worked for
// each token URL. An entry, once made, is never changed.
#pragma once

#include <optional>
#include <string>

namespace transport {

enum class AuthStyle { kInHeader, kInForm };

std::optional<AuthStyle> RememberedAuthStyle(const std::string& token_url);
void RememberAuthStyle(const std::string& token_url, AuthStyle style);

}  // namespace transport
