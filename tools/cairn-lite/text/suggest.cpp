/*
 * Picks the known name nearest to a typed one. Both are lower-cased and compared by edit distance,
 * and the best match counts only within a limit that grows with the typed length.
 */
#include "text/suggest.h"

#include <algorithm>
#include <cctype>

namespace cairn_lite {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the Levenshtein table is enough: after round i, row[j] is the distance between the
  // first i characters of a and the first j of b. diagonal saves the upper-left value before it is
  // overwritten.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates) {
  // Names typed by hand are short; a long one is no typo of a known name.
  if (typed.empty() || typed.size() > 128) return "";
  const std::string lower = Lower(typed);
  std::string best;
  std::size_t best_distance = 0;
  for (const auto& candidate : candidates) {
    const std::size_t d = EditDistance(lower, Lower(candidate));
    // The strict comparison keeps the earlier candidate on a tie.
    if (best.empty() || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  // Six typed characters allow 2 edits, twelve allow 4.
  const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
  return best_distance <= allowed ? best : "";
}

std::string DidYouMean(const std::string& typed, const std::vector<std::string>& candidates) {
  const std::string best = ClosestName(typed, candidates);
  return best.empty() ? "" : "; did you mean \"" + best + "\"?";
}

}  // namespace cairn_lite
