// Page walks against a tenant that keeps saying "there is more": each way a
// walk ends, and the number of requests it took to notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "management/all_pages.h"
#include "management/client_grant.h"
#include "management/page_walk.h"
#include "management/role.h"

namespace management {
namespace {

using test_support::EmulatorTest;

constexpr char kGrants[] = "/api/v2/client-grants";

// A client-grants page: its paging header and the ids of its grants.
std::string GrantPage(int start, int limit, int total, const std::vector<std::string>& ids) {
  std::string grants;
  for (const auto& id : ids) {
    if (!grants.empty()) grants += ",";
    grants += R"({"id":")" + id + R"(","client_id":"c","audience":"a","scope":[]})";
  }
  return R"({"start":)" + std::to_string(start) + R"(,"limit":)" + std::to_string(limit) +
         R"(,"length":)" + std::to_string(ids.size()) + R"(,"total":)" + std::to_string(total) +
         R"(,"client_grants":[)" + grants + "]}";
}

class PageWalkTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    client_ = Connect();
    ASSERT_NE(client_, nullptr);
  }

  // The first page, once, then `rest` for ever.
  void Answer(const std::string& first, const std::string& rest, const std::string& path) {
    emulator_->AddFault({"GET", path, 200, first, {}, 0, 1, false});
    emulator_->AddFault({"GET", path, 200, rest, {}, 0, -1, false});
  }

  std::shared_ptr<Management> client_;
};

TEST_F(PageWalkTest, AWalkEndsOnThePageThatBringsNothingNew) {
  struct Case {
    const char* name;
    std::string first, rest;
    std::size_t requests;
  };
  const Case cases[] = {
      {"an empty page that claims more", GrantPage(0, 50, 1000, {"cgr_1"}),
       GrantPage(50, 50, 1000, {}), 2},
      {"the previous page again, moved on", GrantPage(0, 50, 1000, {"cgr_1"}),
       GrantPage(50, 50, 1000, {"cgr_1"}), 2},
      {"the previous position again", GrantPage(0, 50, 1000, {"cgr_1"}),
       GrantPage(0, 50, 1000, {"cgr_2"}), 2},
      // The third page would repeat the second: the total ends the walk first.
      {"more records than the total", GrantPage(0, 1, 3, {"cgr_1", "cgr_2"}),
       GrantPage(1, 1, 3, {"cgr_3", "cgr_4"}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator_->ClearFaults();
    emulator_->ClearJournal();
    Answer(c.first, c.rest, kGrants);
    auto grant = ClientGrantManager(*client_).Read("cgr_missing");
    ASSERT_FALSE(grant.ok());
    EXPECT_EQ(grant.status().api_status().value_or(0), 404) << grant.status().message();
    EXPECT_EQ(JournalFor(kGrants).size(), c.requests);
  }
}

TEST_F(PageWalkTest, AFoundRecordEndsTheWalkAndARepeatedRecordIsNotTakenTwice) {
  Answer(GrantPage(0, 50, 1000, {"cgr_1"}), GrantPage(50, 50, 1000, {"cgr_2"}), kGrants);
  auto grant = ClientGrantManager(*client_).Read("cgr_2");
  ASSERT_TRUE(grant.ok()) << grant.status().message();
  EXPECT_EQ(grant->GetID(), "cgr_2");
  EXPECT_EQ(JournalFor(kGrants).size(), 2u);

  // A bare-array listing that answers the same full page for ever.
  const std::string path = "/api/v2/roles/rol_1/permissions";
  const std::string page = R"([{"resource_server_identifier":"api","permission_name":"read"},)"
                           R"({"resource_server_identifier":"api","permission_name":"write"}])";
  Answer(page, page, path);
  auto permissions = AllPages<Permission>(
      "role's permissions",
      [&](std::vector<ListOption> options) {
        return RoleManager(*client_).Permissions("rol_1", options);
      },
      2);
  ASSERT_TRUE(permissions.ok()) << permissions.status().message();
  EXPECT_EQ(permissions->size(), 2u);
  EXPECT_EQ(JournalFor(path).size(), 2u);
}

TEST(PageWalk, AWalkPastTheCapIsAnErrorNamingTheFamily) {
  int fetched = 0;
  auto status = WalkPages(
      "clients",
      [&](int page) -> common::StatusOr<int> {
        ++fetched;
        return page;
      },
      // Every page is new and says another follows.
      [](int page) {
        PageSeen seen;
        seen.keys = {"id" + std::to_string(page)};
        seen.start = page;
        seen.total = 1000000;
        seen.more = true;
        return seen;
      },
      [](int) { return true; }, 5);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "the clients listing did not end after 5 pages");
  EXPECT_EQ(fetched, 5);
}

}  // namespace
}  // namespace management
