// The agent under the load of many paired clients: every one of 32 clients
// runs an ARP scan of a /24 at the same time (of 127.0.0.0/24, which the
// kernel answers itself), under the soft descriptor limit many systems
// start programs with. Needs an ICMP service (root, or ping sockets allowed);
// skips otherwise.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Agent.Server.h"
#include "measure/Agent.Workers.h"
#include "platform/Platform.Icmp.h"
#include "tests/core/ServerSupport.h"
#include "tests/support/posix/DescriptorLimit.h"

namespace ostrel {
namespace {

class ServerLoad : public ::testing::Test {
protected:
  void SetUp() override { RegisterMeasurementFactory(); }
  void TearDown() override {
    FServer.reset();
    UnregisterMeasurementFactory();
  }
  std::unique_ptr<TAgentServer> FServer;
};

TEST_F(ServerLoad, ThirtyTwoClientsScanA24EachAtOnce) {
  uint32_t Error = 0;
  if (!OpenIcmpEcho(TAddressFamily::afInet, Error)) GTEST_SKIP() << "no ICMP echo service here, error " << Error;
  const TPskKey Key = TestKey(5);
  FServer = std::make_unique<TAgentServer>(TestBasePort());
  ASSERT_TRUE(FServer->Start(Key)) << FServer->LastError();
  const uint16_t Port = FServer->Port();
  // The server's start raised the limit; a system that starts programs with
  // 1024 and no room above is what the agent has to live with.
  const TSoftDescriptorLimit Limit(1024);

  std::vector<std::unique_ptr<TAgentClient>> Clients;
  for (int I = 0; I < 32; ++I) Clients.push_back(Connect(Port, Key));
  for (int I = 0; I < 32; ++I)
    ASSERT_TRUE(Clients[I]->SendLine(Request("s" + std::to_string(I), "arp", ",\"network\":\"127.0.0.0/24\"")));
  // Nothing in 127.0.0.0/24 has a neighbour entry, and the loopback adapter's
  // own addresses are left out: each scan ends with an empty list.
  for (int I = 0; I < 32; ++I) {
    const std::string Id = "s" + std::to_string(I);
    ASSERT_EQ(ReadLine(*Clients[I], 20000), ArpEvent(Id, {})) << Id;
    ASSERT_EQ(ReadLine(*Clients[I], 20000), DoneEvent(Id, "")) << Id;
  }
  // And the agent still takes a new client once one has left.
  Clients.pop_back();
  std::unique_ptr<TAgentClient> Next;
  ASSERT_TRUE(Eventually([&] {
    Next = std::make_unique<TAgentClient>(ConnectTcp(Port), Key);
    return Next->Handshake(5000) == TTlsIo::tioOk;
  }));
  ASSERT_TRUE(Next->SendLine(Request("h", "hello")));
  EXPECT_EQ(ReadLine(*Next), Hello("h"));
}

}  // namespace
}  // namespace ostrel
