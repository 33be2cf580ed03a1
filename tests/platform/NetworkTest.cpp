#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.Network.h"

#ifdef __linux__
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#endif

namespace ostrel {
namespace {

// ---------------------------------------------------------------------------
// The system's own answers, whatever this machine has

TEST(Network, NeighborTableSnapshot) {
  std::vector<TNeighborRow> Rows;
  ASSERT_EQ(GetIpv4Neighbors(Rows), 0u);
  for (const TNeighborRow& Row : Rows) {
    EXPECT_EQ(Row.Family, TAddressFamily::afInet);
    EXPECT_LE(Row.PhysicalAddressLength, kMaxPhysicalAddress);
    EXPECT_LE(static_cast<uint32_t>(Row.State), static_cast<uint32_t>(TNeighborState::nsPermanent));
  }
}

TEST(Network, AdaptersAndTheirAliases) {
  std::vector<TAdapter> Adapters;
  ASSERT_EQ(GetAdapters(Adapters), 0u);
  ASSERT_FALSE(Adapters.empty());
  for (const TAdapter& Adapter : Adapters) {
    SCOPED_TRACE(Adapter.FriendlyName);
    EXPECT_FALSE(Adapter.FriendlyName.empty());
    EXPECT_LE(Adapter.HardwareAddress.size(), kMaxPhysicalAddress);
    for (const TAdapterIpv4& Address : Adapter.Addresses) {
      EXPECT_GE(Address.Prefix, 0);
      EXPECT_LE(Address.Prefix, 32);
      EXPECT_NE(Address.Address, 0u);
    }
    // The alias of an interface is the name its adapter shows.
    EXPECT_NE(Adapter.InterfaceIndex, 0u);
    EXPECT_EQ(GetInterfaceAlias(0, Adapter.InterfaceIndex), Adapter.FriendlyName);
  }
  const auto Loopback = std::find_if(Adapters.begin(), Adapters.end(), [](const TAdapter& A) { return A.Loopback; });
  if (Loopback != Adapters.end()) {
    for (const TAdapterIpv4& Address : Loopback->Addresses) EXPECT_EQ(Address.Address >> 24, 127u);
  }
  // No interface has this index.
  EXPECT_EQ(GetInterfaceAlias(0, 0x7FFFFFF0u), "");
}

#ifdef __linux__

std::string Mac(const uint8_t* Bytes, std::size_t Count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Text;
  for (std::size_t I = 0; I < Count; ++I) {
    if (I) Text += ':';
    Text += kHex[Bytes[I] >> 4];
    Text += kHex[Bytes[I] & 15];
  }
  return Text;
}

// ---------------------------------------------------------------------------
// The netlink dump parser, on crafted datagrams

constexpr uint32_t kSeq = 77;

class TDatagram {
public:
  // Starts a message; attributes follow until the next one.
  TDatagram& Message(uint16_t Type, uint32_t Seq = kSeq) {
    Align();
    FStart = FBytes.size();
    nlmsghdr Header{};
    Header.nlmsg_type = Type;
    Header.nlmsg_flags = NLM_F_MULTI;
    Header.nlmsg_seq = Seq;
    Put(&Header, sizeof Header);
    return Fix();
  }
  TDatagram& Neighbor(uint8_t Family, int32_t Index, uint16_t State, uint32_t Seq = kSeq) {
    Message(RTM_NEWNEIGH, Seq);
    ndmsg Body{};
    Body.ndm_family = Family;
    Body.ndm_ifindex = Index;
    Body.ndm_state = State;
    Put(&Body, sizeof Body);
    return Fix();
  }
  TDatagram& Attribute(uint16_t Type, std::vector<uint8_t> Payload) {
    Align();
    rtattr Header{};
    Header.rta_len = static_cast<uint16_t>(sizeof Header + Payload.size());
    Header.rta_type = Type;
    Put(&Header, sizeof Header);
    Put(Payload.data(), Payload.size());
    return Fix();
  }
  TDatagram& Destination(const char* Ipv4) {
    in_addr Address{};
    inet_pton(AF_INET, Ipv4, &Address);
    std::vector<uint8_t> Bytes(4);
    std::memcpy(Bytes.data(), &Address, 4);
    return Attribute(NDA_DST, Bytes);
  }
  TDatagram& Int(int32_t Value) {
    Put(&Value, sizeof Value);
    return Fix();
  }
  // Overwrites the current message's length field.
  TDatagram& Length(uint32_t Length) {
    std::memcpy(FBytes.data() + FStart, &Length, sizeof Length);
    return *this;
  }
  std::vector<uint8_t>& Bytes() { return FBytes; }

private:
  void Put(const void* Data, std::size_t Size) {
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    FBytes.insert(FBytes.end(), Bytes, Bytes + Size);
  }
  void Align() { FBytes.resize((FBytes.size() + 3) & ~std::size_t{3}); }
  TDatagram& Fix() { return Length(static_cast<uint32_t>(FBytes.size() - FStart)); }

  std::vector<uint8_t> FBytes;
  std::size_t FStart = 0;
};

const std::vector<uint8_t> kMacA = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

TNetlinkResult Parse(const std::vector<uint8_t>& Bytes, std::vector<TNeighborRow>& Rows, uint32_t& Error) {
  return ParseNeighborDatagram(Bytes, kSeq, Rows, Error);
}

TEST(NetlinkNeighbors, ReadsRowsUpToDone) {
  TDatagram D;
  D.Neighbor(AF_INET, 3, NUD_REACHABLE).Destination("192.168.1.9").Attribute(NDA_LLADDR, kMacA);
  // Attributes the scan does not use, before and after the ones it does.
  D.Neighbor(AF_INET, 4, NUD_STALE)
      .Attribute(NDA_CACHEINFO, std::vector<uint8_t>(16, 0xEE))
      .Attribute(NDA_LLADDR, {0x02, 0, 0, 0, 0, 0x0b})
      .Destination("10.0.0.1")
      .Attribute(NDA_PROBES, {1, 0, 0, 0});
  D.Message(NLMSG_DONE).Int(0);

  std::vector<TNeighborRow> Rows;
  uint32_t Error = 99;
  ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrDone);
  EXPECT_EQ(Error, 0u);
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Family, TAddressFamily::afInet);
  EXPECT_EQ(Rows[0].Address, 0xC0A80109u);
  EXPECT_EQ(Rows[0].InterfaceIndex, 3u);
  EXPECT_EQ(Rows[0].InterfaceLuid, 0u);
  EXPECT_EQ(Mac(Rows[0].PhysicalAddress, Rows[0].PhysicalAddressLength), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(Rows[0].State, TNeighborState::nsReachable);
  EXPECT_EQ(Rows[1].Address, 0x0A000001u);
  EXPECT_EQ(Rows[1].InterfaceIndex, 4u);
  EXPECT_EQ(Mac(Rows[1].PhysicalAddress, Rows[1].PhysicalAddressLength), "02:00:00:00:00:0b");
  EXPECT_EQ(Rows[1].State, TNeighborState::nsStale);
}

TEST(NetlinkNeighbors, MapsNudStates) {
  struct TCase {
    uint16_t Nud;
    TNeighborState State;
  } const Cases[] = {
      {NUD_NONE, TNeighborState::nsUnreachable},
      {NUD_INCOMPLETE, TNeighborState::nsIncomplete},
      {NUD_REACHABLE, TNeighborState::nsReachable},
      {NUD_STALE, TNeighborState::nsStale},
      {NUD_DELAY, TNeighborState::nsDelay},
      {NUD_PROBE, TNeighborState::nsProbe},
      {NUD_FAILED, TNeighborState::nsUnreachable},
      {NUD_NOARP, TNeighborState::nsPermanent},
      {NUD_PERMANENT, TNeighborState::nsPermanent},
      {NUD_PERMANENT | NUD_REACHABLE, TNeighborState::nsPermanent},
      {NUD_STALE | NUD_INCOMPLETE, TNeighborState::nsStale},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Nud);
    TDatagram D;
    D.Neighbor(AF_INET, 1, Case.Nud).Destination("10.0.0.1");
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMore);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].State, Case.State);
    EXPECT_EQ(Rows[0].PhysicalAddressLength, 0u);
  }
}

TEST(NetlinkNeighbors, EndsOfADump) {
  struct TCase {
    const char* Why;
    std::function<void(TDatagram&)> Build;
    TNetlinkResult Result;
    uint32_t Error;
  } const Cases[] = {
      {"rows only", [](TDatagram& D) { D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1"); },
       TNetlinkResult::nrMore, 0},
      {"empty datagram", [](TDatagram&) {}, TNetlinkResult::nrMore, 0},
      {"done without payload", [](TDatagram& D) { D.Message(NLMSG_DONE); }, TNetlinkResult::nrDone, 0},
      {"done with the dump's error", [](TDatagram& D) { D.Message(NLMSG_DONE).Int(-ENOBUFS); },
       TNetlinkResult::nrFailed, ENOBUFS},
      {"error message", [](TDatagram& D) { D.Message(NLMSG_ERROR).Int(-EPERM); }, TNetlinkResult::nrFailed, EPERM},
      {"acknowledgement", [](TDatagram& D) { D.Message(NLMSG_ERROR).Int(0).Message(NLMSG_DONE); },
       TNetlinkResult::nrDone, 0},
      {"noop", [](TDatagram& D) { D.Message(NLMSG_NOOP).Message(NLMSG_DONE); }, TNetlinkResult::nrDone, 0},
      {"another request's done", [](TDatagram& D) { D.Message(NLMSG_DONE, kSeq + 1); }, TNetlinkResult::nrMore, 0},
      {"another request's error", [](TDatagram& D) { D.Message(NLMSG_ERROR, 0).Int(-EPERM); },
       TNetlinkResult::nrMore, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TDatagram D;
    Case.Build(D);
    std::vector<TNeighborRow> Rows;
    uint32_t Error = 99;
    EXPECT_EQ(Parse(D.Bytes(), Rows, Error), Case.Result);
    if (Case.Result == TNetlinkResult::nrFailed) {
      EXPECT_EQ(Error, Case.Error);
    }
  }
}

TEST(NetlinkNeighbors, RowsWithoutAUsableDestination) {
  TDatagram D;
  D.Neighbor(AF_INET, 1, NUD_STALE).Attribute(NDA_LLADDR, kMacA);                        // no destination
  D.Neighbor(AF_INET, 2, NUD_STALE).Attribute(NDA_DST, std::vector<uint8_t>(16, 0xfe));  // IPv6-sized
  D.Neighbor(AF_INET, 3, NUD_STALE).Attribute(NDA_DST, {10, 0, 0});                      // short
  D.Neighbor(AF_BRIDGE, 4, NUD_STALE).Destination("10.0.0.4");                            // no family of ours
  D.Neighbor(AF_INET6, 5, NUD_STALE).Attribute(NDA_DST, std::vector<uint8_t>(16, 0xfe));
  D.Neighbor(AF_INET, 6, NUD_STALE, kSeq + 1).Destination("10.0.0.6");  // another request's
  D.Neighbor(AF_INET, 7, NUD_STALE).Attribute(NDA_DST | NLA_F_NET_BYTEORDER, {10, 0, 0, 7});
  std::vector<TNeighborRow> Rows;
  uint32_t Error;
  ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMore);
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0].Family, TAddressFamily::afInet6);
  EXPECT_EQ(Rows[0].InterfaceIndex, 5u);
  EXPECT_EQ(Rows[0].Address, 0u);
  EXPECT_EQ(Rows[1].InterfaceIndex, 7u);
  EXPECT_EQ(Rows[1].Address, 0x0A000007u);
}

TEST(NetlinkNeighbors, LinkLayerAddressLengths) {
  struct TCase {
    std::size_t Length;
    uint32_t Kept;
  } const Cases[] = {{0, 0}, {5, 5}, {6, 6}, {20, 20}, {32, 32}, {40, 32}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Length);
    std::vector<uint8_t> Address(Case.Length);
    for (std::size_t I = 0; I < Address.size(); ++I) Address[I] = static_cast<uint8_t>(I + 1);
    TDatagram D;
    // The odd length leaves the message unpadded at its end; the next one
    // still starts on its boundary.
    D.Neighbor(AF_INET, 1, NUD_REACHABLE).Destination("10.0.0.1").Attribute(NDA_LLADDR, Address);
    D.Neighbor(AF_INET, 2, NUD_REACHABLE).Destination("10.0.0.2");
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    ASSERT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMore);
    ASSERT_EQ(Rows.size(), 2u);
    EXPECT_EQ(Rows[0].PhysicalAddressLength, Case.Kept);
    EXPECT_TRUE(std::equal(Address.begin(), Address.begin() + Case.Kept, Rows[0].PhysicalAddress));
    EXPECT_EQ(Rows[1].Address, 0x0A000002u);
  }
}

TEST(NetlinkNeighbors, MalformedDatagrams) {
  struct TCase {
    const char* Why;
    std::function<void(TDatagram&)> Build;
  } const Cases[] = {
      {"length below a header", [](TDatagram& D) { D.Message(NLMSG_DONE).Length(15); }},
      {"length past the datagram", [](TDatagram& D) { D.Message(NLMSG_DONE).Int(0).Length(64); }},
      {"trailing bytes", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Bytes().insert(D.Bytes().end(), {1, 2, 3});
       }},
      {"short neighbour body", [](TDatagram& D) { D.Message(RTM_NEWNEIGH).Int(2); }},
      {"error without its code", [](TDatagram& D) {
         D.Message(NLMSG_ERROR);
         D.Bytes().push_back(0);
         D.Length(17);
       }},
      {"attribute below its header", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Bytes()[D.Bytes().size() - 8] = 3;  // rta_len
       }},
      {"attribute past its message", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Bytes()[D.Bytes().size() - 8] = 9;
       }},
      {"half an attribute header", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Bytes().insert(D.Bytes().end(), {8, 0});
         D.Length(static_cast<uint32_t>(D.Bytes().size()));
       }},
      {"a good message, then a broken one", [](TDatagram& D) {
         D.Neighbor(AF_INET, 1, NUD_STALE).Destination("10.0.0.1");
         D.Message(NLMSG_DONE).Length(4);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why);
    TDatagram D;
    Case.Build(D);
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    EXPECT_EQ(Parse(D.Bytes(), Rows, Error), TNetlinkResult::nrMalformed);
  }
}

TEST(NetlinkNeighbors, AnyAlignment) {
  TDatagram D;
  D.Neighbor(AF_INET, 9, NUD_PERMANENT).Destination("172.16.0.1").Attribute(NDA_LLADDR, kMacA);
  D.Message(NLMSG_DONE).Int(0);
  for (std::size_t Offset = 1; Offset < 8; ++Offset) {
    std::vector<uint8_t> Shifted(Offset, 0xAA);
    Shifted.insert(Shifted.end(), D.Bytes().begin(), D.Bytes().end());
    std::vector<TNeighborRow> Rows;
    uint32_t Error;
    ASSERT_EQ(ParseNeighborDatagram(std::span<const uint8_t>(Shifted).subspan(Offset), kSeq, Rows, Error),
              TNetlinkResult::nrDone);
    ASSERT_EQ(Rows.size(), 1u);
    EXPECT_EQ(Rows[0].Address, 0xAC100001u);
    EXPECT_EQ(Rows[0].State, TNeighborState::nsPermanent);
  }
}

// ---------------------------------------------------------------------------
// The real dump and adapter list inside network namespaces of our own

// Two namespaces joined by a veth pair, with no route anywhere else. Removed
// again on every path; removing a namespace removes its end of the pair.
class TNamespacePair {
public:
  TNamespacePair()
      : FA("ostrel-net-a-" + std::to_string(getpid())), FB("ostrel-net-b-" + std::to_string(getpid())) {}
  ~TNamespacePair() {
    Run("ip netns del " + FA);
    Run("ip netns del " + FB);
  }
  bool Create() {
    return Run("ip netns add " + FA) && Run("ip netns add " + FB) &&
           Run("ip -n " + FA + " link add va type veth peer name vb netns " + FB) &&
           Run("ip -n " + FA + " addr add 10.77.0.1/24 dev va") &&
           Run("ip -n " + FB + " addr add 10.77.0.2/24 dev vb") && Run("ip -n " + FA + " link set lo up") &&
           Run("ip -n " + FA + " link set va up") && Run("ip -n " + FB + " link set vb up");
  }
  bool InA(const std::string& Command) { return Run("ip -n " + FA + " " + Command); }
  bool InB(const std::string& Command) { return Run("ip -n " + FB + " " + Command); }
  const std::string& A() const { return FA; }
  const std::string& B() const { return FB; }

  // Runs Body on a thread that has entered the namespace; this thread stays
  // where it is.
  static void RunIn(const std::string& Name, const std::function<void()>& Body) {
    std::thread Inside([&] {
      const int Fd = open(("/run/netns/" + Name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(Fd, 0) << Name;
      const int Entered = setns(Fd, CLONE_NEWNET);
      close(Fd);
      ASSERT_EQ(Entered, 0) << Name;
      Body();
    });
    Inside.join();
  }

private:
  static bool Run(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string FA, FB;
};

const TNeighborRow* Find(const std::vector<TNeighborRow>& Rows, const char* Ipv4) {
  const uint32_t Address = ntohl(inet_addr(Ipv4));
  for (const TNeighborRow& Row : Rows)
    if (Row.Address == Address) return &Row;
  return nullptr;
}

TEST(NetworkNamespace, DumpAndAdaptersSeeTheNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  TNamespacePair Pair;
  if (!Pair.Create()) GTEST_SKIP() << "cannot create network namespaces here (ip netns)";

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
    ASSERT_TRUE(Pair.InA(std::string("neigh add ") + Entry.Address + " lladdr 02:00:00:00:00:09 dev va nud " +
                         Entry.Nud))
        << Entry.Nud;

  std::vector<TAdapter> AdaptersB;
  TNamespacePair::RunIn(Pair.B(), [&] { ASSERT_EQ(GetAdapters(AdaptersB), 0u); });
  const auto Vb = std::find_if(AdaptersB.begin(), AdaptersB.end(), [](const TAdapter& A) { return A.FriendlyName == "vb"; });
  ASSERT_NE(Vb, AdaptersB.end());
  ASSERT_EQ(Vb->HardwareAddress.size(), 6u);

  TNamespacePair::RunIn(Pair.A(), [&] {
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
    EXPECT_EQ(Mac(Live->PhysicalAddress, Live->PhysicalAddressLength), Mac(Vb->HardwareAddress.data(), 6));

    for (const TStatic& Entry : Statics) {
      SCOPED_TRACE(Entry.Nud);
      const TNeighborRow* Row = Find(Rows, Entry.Address);
      ASSERT_NE(Row, nullptr);
      EXPECT_EQ(Row->Family, TAddressFamily::afInet);
      EXPECT_EQ(Row->State, Entry.State);
      EXPECT_EQ(Row->InterfaceIndex, Va.InterfaceIndex);
      if (Entry.HasMac) {
        EXPECT_EQ(Mac(Row->PhysicalAddress, Row->PhysicalAddressLength), "02:00:00:00:00:09");
      }
    }
  });
}

// An interface that is switched on but has no carrier (its peer is down) is
// not up, as Windows' operational status would have it.
TEST(NetworkNamespace, InterfaceWithoutCarrierIsNotUp) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  TNamespacePair Pair;
  if (!Pair.Create()) GTEST_SKIP() << "cannot create network namespaces here (ip netns)";
  ASSERT_TRUE(Pair.InB("link set vb down"));
  TNamespacePair::RunIn(Pair.A(), [&] {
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

#endif  // __linux__

}  // namespace
}  // namespace ostrel
