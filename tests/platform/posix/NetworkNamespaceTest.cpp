// The real neighbour dump and adapter list inside network namespaces of the
// test's own: "a" (10.77.0.1 on va) and "b" (10.77.0.2 on vb), joined by a
// veth pair, with no route anywhere else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.Network.h"
#include "tests/support/posix/NetNamespaces.h"

namespace ostrel {
namespace {

class NetworkNamespace : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string Why = TNetNamespaces::Unavailable(); !Why.empty()) GTEST_SKIP() << Why;
    ASSERT_TRUE(FNet.Add("a") && FNet.Add("b") && FNet.Link("a", "va", "b", "vb"));
    ASSERT_TRUE(FNet.Ip("a", "addr add 10.77.0.1/24 dev va") && FNet.Ip("b", "addr add 10.77.0.2/24 dev vb"));
  }
  TNetNamespaces FNet{"net"};
};

std::vector<uint8_t> HardwareAddress(const TNeighborRow& Row) {
  return {Row.PhysicalAddress, Row.PhysicalAddress + Row.PhysicalAddressLength};
}

const TNeighborRow* Find(const std::vector<TNeighborRow>& Rows, const char* Ipv4) {
  const uint32_t Address = ntohl(inet_addr(Ipv4));
  for (const TNeighborRow& Row : Rows)
    if (Row.Address == Address) return &Row;
  return nullptr;
}

TEST_F(NetworkNamespace, DumpAndAdaptersSeeTheNamespace) {
  // Static entries, one per kind that stays as it was set.
  struct TStatic {
    const char* Address;
    const char* Nud;
    TNeighborState State;
    bool HasMac;
  } const Statics[] = {
      {"10.77.0.9", "permanent", TNeighborState::nsPermanent, true},
      {"10.77.0.10", "noarp", TNeighborState::nsPermanent, true},
      {"10.77.0.11", "stale", TNeighborState::nsStale, true},
      {"10.77.0.12", "failed", TNeighborState::nsUnreachable, false},
  };
  for (const TStatic& Entry : Statics)
    ASSERT_TRUE(FNet.Ip("a", std::string("neigh add ") + Entry.Address + " lladdr 02:00:00:00:00:09 dev va nud " +
                         Entry.Nud))
        << Entry.Nud;

  std::vector<TAdapter> AdaptersB;
  FNet.RunIn("b", [&] { ASSERT_EQ(GetAdapters(AdaptersB), 0u); });
  const auto Vb = std::find_if(AdaptersB.begin(), AdaptersB.end(), [](const TAdapter& A) { return A.FriendlyName == "vb"; });
  ASSERT_NE(Vb, AdaptersB.end());
  ASSERT_EQ(Vb->HardwareAddress.size(), 6u);

  FNet.RunIn("a", [&] {
    // The adapters: the loopback and our end of the pair, nothing of the
    // machine's own.
    std::vector<TAdapter> Adapters;
    ASSERT_EQ(GetAdapters(Adapters), 0u);
    ASSERT_EQ(Adapters.size(), 2u);
    EXPECT_EQ(Adapters[0].FriendlyName, "lo");
    EXPECT_TRUE(Adapters[0].Loopback);
    EXPECT_TRUE(Adapters[0].Up);
    const TAdapter& Va = Adapters[1];
    EXPECT_EQ(Va.FriendlyName, "va");
    EXPECT_FALSE(Va.Loopback);
    EXPECT_TRUE(Va.Up);
    EXPECT_EQ(Va.HardwareAddress.size(), 6u);
    ASSERT_EQ(Va.Addresses.size(), 1u);
    EXPECT_EQ(Va.Addresses[0].Address, 0x0A4D0001u);
    EXPECT_EQ(Va.Addresses[0].Prefix, 24);
    EXPECT_EQ(Va.InterfaceIndex, if_nametoindex("va"));
    EXPECT_EQ(GetInterfaceAlias(0, Va.InterfaceIndex), "va");

    // A live neighbour: a datagram to it makes the kernel resolve it.
    const int Udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Udp, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(9);
    To.sin_addr.s_addr = inet_addr("10.77.0.2");
    std::vector<TNeighborRow> Rows;
    const TNeighborRow* Live = nullptr;
    // Bounds the wait for the ARP answer; it comes within milliseconds.
    for (int Try = 0; Try < 100; ++Try) {
      sendto(Udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&To), sizeof To);
      ASSERT_EQ(GetIpv4Neighbors(Rows), 0u);
      Live = Find(Rows, "10.77.0.2");
      if (Live && Live->State == TNeighborState::nsReachable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(Udp);
    ASSERT_NE(Live, nullptr);
    EXPECT_EQ(Live->State, TNeighborState::nsReachable);
    EXPECT_EQ(Live->InterfaceIndex, Va.InterfaceIndex);
    EXPECT_EQ(HardwareAddress(*Live), Vb->HardwareAddress);

    for (const TStatic& Entry : Statics) {
      SCOPED_TRACE(Entry.Nud);
      const TNeighborRow* Row = Find(Rows, Entry.Address);
      ASSERT_NE(Row, nullptr);
      EXPECT_EQ(Row->Family, TAddressFamily::afInet);
      EXPECT_EQ(Row->State, Entry.State);
      EXPECT_EQ(Row->InterfaceIndex, Va.InterfaceIndex);
      if (Entry.HasMac) {
        EXPECT_EQ(HardwareAddress(*Row), (std::vector<uint8_t>{2, 0, 0, 0, 0, 9}));
      }
    }
  });
}

// An interface that is switched on but has no carrier (its peer is down) is
// not up, as Windows' operational status would have it.
TEST_F(NetworkNamespace, InterfaceWithoutCarrierIsNotUp) {
  ASSERT_TRUE(FNet.Ip("b", "link set vb down"));
  FNet.RunIn("a", [&] {
    // The kernel takes the carrier's loss into the flags a moment later; the
    // loop only bounds that wait.
    std::vector<TAdapter> Adapters;
    auto Va = Adapters.end();
    for (int Try = 0; Try < 100; ++Try) {
      ASSERT_EQ(GetAdapters(Adapters), 0u);
      Va = std::find_if(Adapters.begin(), Adapters.end(), [](const TAdapter& A) { return A.FriendlyName == "va"; });
      ASSERT_NE(Va, Adapters.end());
      if (!Va->Up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(Va->Up);
    EXPECT_EQ(Va->Addresses.size(), 1u);
    std::vector<TNeighborRow> Rows;
    ASSERT_EQ(GetIpv4Neighbors(Rows), 0u);
    EXPECT_EQ(Find(Rows, "10.77.0.2"), nullptr);
  });
}

}  // namespace
}  // namespace ostrel
