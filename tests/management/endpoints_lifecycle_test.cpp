/*
 * Takes a client, a resource server and a client grant through create, read and delete against the
 * emulator, with a secret rotation and a grant update on the way. Create fills in the record
 * passed to it, and later steps take their input from there: the grant is built from the client's
 * ID and the server's Identifier. Because the steps depend on each other, an ASSERT stops the test
 * wherever going on would mean using an empty ID or a failed result.
 */
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "management/client.h"
#include "management/client_grant.h"
#include "management/resource_server.h"

namespace management {
namespace {

using test_support::EmulatorTest;

class EndpointsLifecycleTest : public EmulatorTest {};

// Against the tenant's own answers: every record must decode what the
// service really sends, and each create must leave its identifier behind.
TEST_F(EndpointsLifecycleTest, ApplicationApiAndGrantRoundTrip) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);

  Client client;
  client.Name = "shop";
  client.AppType = "non_interactive";
  client.JWTConfiguration.emplace().Algorithm = "RS256";
  ASSERT_TRUE(ClientManager(*api).Create(client).ok());
  const std::string client_id = client.GetClientID();
  ASSERT_FALSE(client_id.empty());
  // Copied before the rotation, so that the new secret can be shown to differ from it.
  const std::string old_secret = client.GetClientSecret();

  auto rotated = ClientManager(*api).RotateSecret(client_id);
  ASSERT_TRUE(rotated.ok()) << rotated.status().message();
  EXPECT_FALSE(rotated->GetClientSecret().empty());
  EXPECT_NE(rotated->GetClientSecret(), old_secret);
  auto read = ClientManager(*api).Read(client_id);
  ASSERT_TRUE(read.ok()) << read.status().message();
  // Reading again shows that the tenant stored the rotated secret and did not merely return it.
  EXPECT_EQ(read->GetClientSecret(), rotated->GetClientSecret());
  EXPECT_EQ(read->GetJWTConfiguration()->GetAlgorithm(), "RS256");

  ResourceServer server;
  server.Identifier = "https://orders.example.com";
  server.Scopes = {ResourceServerScope{"read:orders", "Read orders"}};
  server.VerificationLocation = "https://verify.example.com";
  ASSERT_TRUE(ResourceServerManager(*api).Create(server).ok());
  ASSERT_FALSE(server.GetID().empty());
  auto read_server = ResourceServerManager(*api).Read(server.GetID());
  ASSERT_TRUE(read_server.ok()) << read_server.status().message();
  EXPECT_EQ(read_server->GetVerificationLocation(), "https://verify.example.com");
  ASSERT_EQ(read_server->GetScopes().size(), 1u);
  EXPECT_EQ(read_server->GetScopes()[0].GetValue(), "read:orders");

  ClientGrant grant;
  grant.ClientID = client_id;
  grant.Audience = server.GetIdentifier();
  // Sets the scope to an empty list, which is not the same as leaving it unset.
  grant.Scope.emplace();
  ASSERT_TRUE(ClientGrantManager(*api).Create(grant).ok());
  ASSERT_FALSE(grant.GetID().empty());

  // The patch sets only the scope. The read below checks that the new scope arrived and that the
  // audience, which the patch left out, is still there.
  ClientGrant patch;
  patch.Scope = wire::List<wire::Any>{"read:orders"};
  ASSERT_TRUE(ClientGrantManager(*api).Update(grant.GetID(), patch).ok());
  auto found = ClientGrantManager(*api).Read(grant.GetID());
  ASSERT_TRUE(found.ok()) << found.status().message();
  ASSERT_TRUE(found->Scope.has_value());
  EXPECT_EQ(*found->Scope, wire::List<wire::Any>{"read:orders"});
  EXPECT_EQ(found->GetAudience(), "https://orders.example.com");

  auto clients = ClientManager(*api).List();
  ASSERT_TRUE(clients.ok()) << clients.status().message();
  // At least one, because the tenant may hold clients besides the one made here.
  EXPECT_GE(clients->Total, 1);

  ASSERT_TRUE(ClientGrantManager(*api).Delete(grant.GetID()).ok());
  EXPECT_TRUE(IsNotFound(ClientGrantManager(*api).Read(grant.GetID()).status()));
  ASSERT_TRUE(ResourceServerManager(*api).Delete(server.GetID()).ok());
  EXPECT_TRUE(IsNotFound(ResourceServerManager(*api).Read(server.GetID()).status()));
  ASSERT_TRUE(ClientManager(*api).Delete(client_id).ok());
  EXPECT_TRUE(IsNotFound(ClientManager(*api).Read(client_id).status()));
}

}  // namespace
}  // namespace management
