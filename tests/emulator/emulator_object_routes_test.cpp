// The routes every object family shares, in process: routes a family cleared or
// restricted to one method, routes below an object, and a family's own status for
// a new object.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "families.h"

namespace {

using nlohmann::json;

class ObjectRoutes : public ::testing::Test {
 protected:
  ossel_emulator::ApiResponse Send(std::string method, std::vector<std::string> segments,
                                   std::string body = "",
                                   std::multimap<std::string, std::string> query = {}) {
    ossel_emulator::ApiRequest request;
    request.method = std::move(method);
    request.segments = std::move(segments);
    request.query = std::move(query);
    request.content_type = "application/json";
    request.body = std::move(body);
    for (auto& family : families_) {
      if (family->root() == request.segments[0]) return family->Handle(request);
    }
    ADD_FAILURE() << "no family serves " << request.segments[0];
    return {};
  }

  std::vector<std::unique_ptr<ossel_emulator::Family>> families_ = ossel_emulator::MakeFamilies();
};

TEST_F(ObjectRoutes, UnservedRoutesAnswerTheServiceErrors) {
  // What a family cleared, restricted to one method or replaced, and the routes
  // below an object, which name an unknown object with the family's own message.
  struct Case {
    std::string method;
    std::vector<std::string> segments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"GET", {"clients", "x", "rotate-secret"}, 405, "Method Not Allowed"},
      {"PUT", {"custom-domains", "x", "verify"}, 405, "Method Not Allowed"},
      {"PATCH", {"custom-domains", "x"}, 405, "Method Not Allowed"},
      {"GET", {"client-grants", "x"}, 404, "Not Found"},
      {"GET", {"clients", "x", "elsewhere"}, 404, "Not Found"},
      {"POST", {"custom-domains", "cd_x", "verify"}, 404, "The custom domain does not exist."},
      {"GET", {"users", "x", "roles"}, 404, "The user does not exist."},
      {"GET", {"roles", "x", "permissions"}, 404, "The role does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.segments[0] + "/" + c.segments[1] +
                 (c.segments.size() > 2 ? "/" + c.segments[2] : ""));
    ossel_emulator::ApiResponse answer = Send(c.method, c.segments, "{}");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json::parse(answer.body).value("message", ""), c.message);
  }
}

TEST_F(ObjectRoutes, EachFamilyAnswersNewObjectsAndNameClashesByItsOwnRow) {
  ossel_emulator::ApiResponse admin = Send("POST", {"roles"}, R"({"name":"admin"})");
  ASSERT_EQ(admin.status, 200) << admin.body;
  const std::string id = json::parse(admin.body)["id"];
  EXPECT_EQ(id.rfind("rol_", 0), 0u) << id;
  ASSERT_EQ(Send("POST", {"roles"}, R"({"name":"ops"})").status, 200);
  // A unique member may be sent back unchanged, but not take another object's value.
  EXPECT_EQ(Send("PATCH", {"roles", id}, R"({"name":"admin"})").status, 200);
  ossel_emulator::ApiResponse clash = Send("PATCH", {"roles", id}, R"({"name":"ops"})");
  EXPECT_EQ(clash.status, 409);
  EXPECT_EQ(json::parse(clash.body).value("message", ""), "A role with this name already exists");
  EXPECT_EQ(Send("POST", {"rules"}, R"({"name":"r","script":"s"})").status, 201);
  ossel_emulator::ApiResponse domain = Send(
      "POST", {"custom-domains"}, R"({"domain":"login.example.com","type":"self_managed_certs"})");
  ASSERT_EQ(domain.status, 201) << domain.body;
  // Custom domains are never paged, whatever the query asks.
  json listed = json::parse(Send("GET", {"custom-domains"}, "", {{"include_totals", "true"}}).body);
  ASSERT_TRUE(listed.is_array()) << listed;
  EXPECT_EQ(listed.size(), 1u);
}

}  // namespace
