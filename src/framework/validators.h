// Ready-made validations and difference suppressors for attribute schemas.
#pragma once

#include <re2/re2.h>

#include <string>
#include <vector>

#include "framework/schema.h"

namespace framework {

// "expected %s to be one of %v, got %s"
ValidateFunc OneOf(std::vector<std::string> words);
// As OneOf, comparing lower-cased texts.
ValidateFunc OneOfIgnoreCase(std::vector<std::string> words);
// "expected %s to be at least (%d), got %d"
ValidateFunc AtLeast(long long minimum);
// "invalid value for %s (%s)"; the text must contain a match of `pattern`,
// which the caller owns and keeps alive as long as the schema.
ValidateFunc MatchesPattern(const RE2& pattern, std::string message);
// "%q contains an invalid JSON: %s"; the empty text passes.
ValidateFunc ValidJson();

// No change when both texts parse as equal JSON objects; otherwise the
// texts compare as they are.
bool SuppressJsonFormattingDiff(const std::string& path, const nlohmann::json& prior,
                                const nlohmann::json& planned);

// No change when the two texts differ only in letter case (ASCII).
bool SuppressCaseDiff(const std::string& path, const nlohmann::json& prior,
                      const nlohmann::json& planned);

}  // namespace framework
