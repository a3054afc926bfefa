// The walk a batch of reads takes over a listing, on a listing made up here
// so that it can change between pages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ossel/listed_ids.h"

namespace ossel {
namespace {

struct Listing {
  std::vector<std::string> ids;
  // Runs once after the page it names was answered.
  int change_after = -1;
  std::function<void(std::vector<std::string>&)> change;
  int pages = 0;
  std::optional<int> fail_at;

  common::StatusOr<std::vector<std::string>> Page(int n) {
    ++pages;
    if (fail_at == n) return common::Status::Error("cancelled", common::ErrorKind::kCancelled);
    std::vector<std::string> page;
    for (std::size_t i = n * kListPageSize; i < ids.size() && page.size() < kListPageSize; ++i) {
      page.push_back(ids[i]);
    }
    if (n == change_after) change(ids);
    total = static_cast<int>(ids.size());
    return page;
  }
  int total = 0;
};

ListedRecords<std::string> Walk(Listing& listing, const std::vector<std::string>& wanted) {
  const auto records = [](const std::vector<std::string>& page) -> const auto& { return page; };
  const auto id_of = [](const std::string& id) { return id; };
  return ListedMatches<std::string>(
      "things", wanted, [&](int n) { return listing.Page(n); },
      [&](const std::vector<std::string>& page) {
        management::PageSeen seen;
        seen.keys = page;
        seen.total = listing.total;
        seen.more = page.size() == static_cast<std::size_t>(kListPageSize);
        return seen;
      },
      records, id_of);
}

std::vector<std::string> Ids(int n, const std::string& prefix = "t") {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

// An object taken out of a page already walked shifts the rest back by one,
// so the next page starts past an object it never shows; one put in front
// shows the last again. Either way what the walk missed is left to a read by
// id, and nothing it found is wrong.
TEST(ListedMatches, AListingThatShiftsBetweenPagesLosesNothing) {
  const struct {
    const char* description;
    std::function<void(std::vector<std::string>&)> change;
    std::vector<std::string> missed;
  } cases[] = {
      {"one before the position removed", [](auto& ids) { ids.erase(ids.begin() + 3); }, {"t100"}},
      {"one inserted before the position", [](auto& ids) { ids.insert(ids.begin(), "new"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Listing listing;
    listing.ids = Ids(250);
    listing.change_after = 0;
    listing.change = c.change;
    std::vector<std::string> wanted = Ids(250);
    wanted.erase(wanted.begin() + 3);  // the one removed is not asked for
    const auto walked = Walk(listing, wanted);
    ASSERT_TRUE(walked.walk.ok()) << walked.walk.message();
    std::vector<std::string> missed;
    for (const auto& id : wanted) {
      if (!walked.found.count(id)) missed.push_back(id);
    }
    EXPECT_EQ(missed, c.missed);
    for (const auto& [id, record] : walked.found) EXPECT_EQ(id, record);
  }
}

TEST(ListedMatches, TheWalkGoesOnlyAsFarAsItPays) {
  const struct {
    const char* description;
    int listed;
    std::vector<std::string> wanted;
    int pages;
  } cases[] = {
      {"a batch of two is read by id", 250, {"t0", "t1"}, 0},
      {"all found on the first page", 250, {"t0", "t1", "t2"}, 1},
      {"few left beyond many pages", 1000, {"t0", "t500", "t900"}, 1},
      {"many left beyond few pages", 300, Ids(300), 3},
      {"an id the listing lacks walks to the end", 150, {"t0", "t1", "t149", "x"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    Listing listing;
    listing.ids = Ids(c.listed);
    Walk(listing, c.wanted);
    EXPECT_EQ(listing.pages, c.pages);
  }
}

TEST(ListedMatches, ACancelledPageEndsTheWalk) {
  Listing listing;
  listing.ids = Ids(500);
  listing.fail_at = 1;
  const auto walked = Walk(listing, Ids(500));
  EXPECT_EQ(walked.walk.kind(), common::ErrorKind::kCancelled);
  EXPECT_EQ(listing.pages, 2);
  EXPECT_EQ(walked.found.size(), 100U);
}

}  // namespace
}  // namespace ossel
