#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.DnsSdBrowse.h"
#include "tests/support/NoDnsSd.h"

namespace ostrel {
namespace {

// A wait that has to end; only a fault lets it run out.
constexpr uint32_t kBound = 10000;

TResolvedAddress V4(uint8_t Last) {
  TResolvedAddress Address;
  Address.Bytes[0] = 192, Address.Bytes[1] = 0, Address.Bytes[2] = 2, Address.Bytes[3] = Last;
  return Address;
}

TEST(DnsSdBrowse, MergesResolutionsByInstanceName) {
  TResolvedAddress Scoped;
  Scoped.Family = TAddressFamily::afInet6;
  Scoped.Bytes[0] = 0xfe, Scoped.Bytes[1] = 0x80, Scoped.Bytes[15] = 1;
  Scoped.ScopeId = 2;
  TResolvedAddress OtherScope = Scoped;
  OtherScope.ScopeId = 3;

  std::vector<TDnsSdService> Services;
  EXPECT_EQ(MergeDnsSdService(Services, {"office-pc", "", 0, {V4(1)}}), 0u);
  EXPECT_EQ(MergeDnsSdService(Services, {"laptop", "laptop.local", 5040, {}}), 1u);
  // The same instance in other letters: host and port fill in, the address
  // seen again is not repeated, one on another interface is kept.
  EXPECT_EQ(MergeDnsSdService(Services, {"OFFICE-PC", "office-pc.local", 5033, {V4(1), Scoped}}), 0u);
  EXPECT_EQ(MergeDnsSdService(Services, {"office-pc", "other.local", 6000, {OtherScope, Scoped}}), 0u);

  ASSERT_EQ(Services.size(), 2u);
  EXPECT_EQ(Services[0].Name, "office-pc");
  EXPECT_EQ(Services[0].Host, "office-pc.local");
  EXPECT_EQ(Services[0].Port, 5033);
  ASSERT_EQ(Services[0].Addresses.size(), 3u);
  EXPECT_EQ(Services[0].Addresses[1].ScopeId, 2u);
  EXPECT_EQ(Services[0].Addresses[2].ScopeId, 3u);
  EXPECT_EQ(Services[1].Port, 5040);
  EXPECT_TRUE(Services[1].Addresses.empty());
}

TEST(DnsSdBrowse, CollectorEndsOnStopOnFinishedAndOnTime) {
  {  // Stop sees each fresh state on the waiting thread and ends the wait.
    TDnsSdCollector Collector;
    const auto Caller = std::this_thread::get_id();
    std::thread System([&] {
      Collector.Found({"a", "a.local", 1, {}});
      Collector.Found({"b", "b.local", 2, {V4(2)}});
    });
    std::vector<std::string> Seen;
    std::string Problem;
    EXPECT_EQ(Collector.Wait(kBound, [&](const TDnsSdService& Service) {
      EXPECT_EQ(std::this_thread::get_id(), Caller);
      Seen.push_back(Service.Name);
      return !Service.Addresses.empty();
    }, Problem), 0u);
    System.join();
    EXPECT_EQ(Seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Collector.Take().size(), 2u);
  }
  {  // The first Finished counts; what was found stays.
    TDnsSdCollector Collector;
    std::thread System([&] {
      Collector.Found({"a", "a.local", 1, {}});
      Collector.Finished(7, "broken");
      Collector.Finished(0);
    });
    std::string Problem;
    EXPECT_EQ(Collector.Wait(kBound, nullptr, Problem), 7u);
    EXPECT_EQ(Problem, "broken");
    System.join();
    EXPECT_EQ(Collector.Take().size(), 1u);
  }
  {  // Nothing reported: the time runs out, which is no failure.
    TDnsSdCollector Collector;
    std::string Problem;
    EXPECT_EQ(Collector.Wait(20, nullptr, Problem), 0u);
    EXPECT_TRUE(Collector.Take().empty());
  }
}

// Linux: no Avahi daemon in reach; Windows: a dnsapi.dll without browsing
// (Wine's). Either way the answer says so at once.
TEST(DnsSdBrowse, WithoutTheSystemServiceSaysSo) {
  if (!CutOffSystemDnsSd()) GTEST_SKIP() << "this system has a DNS-SD service that cannot be cut off";
  std::vector<TDnsSdService> Services{{"stale", "", 0, {}}};
  std::string Problem;
  EXPECT_EQ(BrowseDnsSd("_ostrelagent._tcp", "local", kBound, Services, Problem), kDnsSdUnavailable);
  EXPECT_FALSE(Problem.empty());
  EXPECT_TRUE(Services.empty());
}

}  // namespace
}  // namespace ostrel
