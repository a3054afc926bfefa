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
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::string> segments;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"route below an object, other method", "GET", {"clients", "x", "rotate-secret"}, 405,
       "Method Not Allowed"},
      {"route below an object, other method", "PUT", {"custom-domains", "x", "verify"}, 405,
       "Method Not Allowed"},
      {"cleared route", "PATCH", {"custom-domains", "x"}, 405, "Method Not Allowed"},
      {"replaced route", "GET", {"client-grants", "x"}, 404, "Not Found"},
      {"no route below an object", "GET", {"clients", "x", "elsewhere"}, 404, "Not Found"},
      {"unknown object below", "POST", {"custom-domains", "cd_x", "verify"}, 404,
       "The custom domain does not exist."},
      {"unknown object below", "GET", {"users", "x", "roles"}, 404, "The user does not exist."},
      {"unknown object below", "GET", {"roles", "x", "permissions"}, 404,
       "The role does not exist."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.method + " " + c.segments[0]);
    ossel_emulator::ApiResponse answer = Send(c.method, c.segments, "{}");
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(json::parse(answer.body).value("message", ""), c.message);
  }
}

TEST_F(ObjectRoutes, EachFamilyAnswersANewObjectWithItsOwnStatus) {
  EXPECT_EQ(Send("POST", {"roles"}, R"({"name":"admin"})").status, 200);
  EXPECT_EQ(Send("POST", {"rules"}, R"({"name":"r","script":"s"})").status, 201);
  ossel_emulator::ApiResponse domain =
      Send("POST", {"custom-domains"}, R"({"domain":"login.example.com","type":"self_managed_certs"})");
  ASSERT_EQ(domain.status, 201) << domain.body;
  // Custom domains are never paged, whatever the query asks.
  json listed = json::parse(Send("GET", {"custom-domains"}, "", {{"include_totals", "true"}}).body);
  ASSERT_TRUE(listed.is_array()) << listed;
  EXPECT_EQ(listed.size(), 1u);
}

}  // namespace
