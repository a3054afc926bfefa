// "Did you mean ...?" for names typed by hand.
#pragma once

#include <string>
#include <vector>

namespace cairn_lite {

// The candidate closest to `typed` by edit distance (case ignored), or ""
// when none is close enough to be a likely typo.
std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates);

// `; did you mean "NAME"?` for the closest candidate, or "".
std::string DidYouMean(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace cairn_lite
