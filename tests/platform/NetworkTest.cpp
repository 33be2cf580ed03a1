// The network service's answers on this system, whatever it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Platform.Network.h"

namespace ostrel {
namespace {

// The call must report 0; an empty neighbour table still passes, since only the rows it returns
// are checked.
TEST(Network, NeighborTableSnapshot) {
  std::vector<TNeighborRow> Rows;
  ASSERT_EQ(GetIpv4Neighbors(Rows), 0u);
  for (const TNeighborRow& Row : Rows) {
    EXPECT_EQ(Row.Family, TAddressFamily::afInet);
    EXPECT_LE(Row.PhysicalAddressLength, kMaxPhysicalAddress);
    // The cast compares the state's numeric value, so any value above nsPermanent's fails.
    EXPECT_LE(static_cast<uint32_t>(Row.State), static_cast<uint32_t>(TNeighborState::nsPermanent));
  }
}

TEST(Network, AdaptersAndTheirAliases) {
  std::vector<TAdapter> Adapters;
  ASSERT_EQ(GetAdapters(Adapters), 0u);
  // Unlike the neighbour table, at least one adapter is required on any system.
  ASSERT_FALSE(Adapters.empty());
  for (const TAdapter& Adapter : Adapters) {
    SCOPED_TRACE(Adapter.FriendlyName);
    EXPECT_FALSE(Adapter.FriendlyName.empty());
    EXPECT_LE(Adapter.HardwareAddress.size(), kMaxPhysicalAddress);
    for (const TAdapterIpv4& Address : Adapter.Addresses) {
      // A prefix length must lie between 0 and 32 inclusive, e.g. 24 for a /24.
      EXPECT_GE(Address.Prefix, 0);
      EXPECT_LE(Address.Prefix, 32);
      EXPECT_NE(Address.Address, 0u);
    }
    // The alias of an interface is the name its adapter shows.
    EXPECT_NE(Adapter.InterfaceIndex, 0u);
    // The alias looked up with 0 as the first argument must equal the adapter's FriendlyName
    // exactly.
    EXPECT_EQ(GetInterfaceAlias(0, Adapter.InterfaceIndex), Adapter.FriendlyName);
  }
  const auto Loopback = std::find_if(Adapters.begin(), Adapters.end(), [](const TAdapter& A) { return A.Loopback; });
  if (Loopback != Adapters.end()) {
    for (const TAdapterIpv4& Address : Loopback->Addresses) EXPECT_EQ(Address.Address >> 24, 127u);
  }
  // No interface has this index.
  EXPECT_EQ(GetInterfaceAlias(0, 0x7FFFFFF0u), "");
}

}  // namespace
}  // namespace ostrel
