// The Linux ICMP service on real networks of its own: network namespaces
// that this test creates, joined by veth pairs, with no route out of them.
//
//   client ---- router ---- target
//   10.77.1.2   10.77.1.1   10.77.2.2
//   fd77:1::2   10.77.2.1   fd77:2::2
//               fd77:1::1
//               fd77:2::1
//
// The router answers for the prefixes behind it as its routes say:
// "unreachable" (host unreachable; ICMPv6 no route), "prohibit"
// (administratively prohibited), "blackhole" (silence), none at all (net
// unreachable), and for a missing neighbour on the target's link (host /
// address unreachable). Probes run on a thread that has joined the client
// namespace; the sockets they open belong to it.
//
// Needs root and iproute2; skips otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.Clock.h"
#include "platform/Platform.Event.h"
#include "platform/Platform.Icmp.h"
#include "platform/posix/Platform.IcmpParse.h"
#include "tests/support/posix/NetNamespaces.h"

namespace ostrel {
namespace {

constexpr TAddressFamily kV4 = TAddressFamily::afInet;
constexpr TAddressFamily kV6 = TAddressFamily::afInet6;

// Far beyond the requests' own time-outs: only a lost completion hits it.
constexpr uint32_t kCompletionBoundMs = 20000;

TResolvedAddress Address(const char* Text) {
  TResolvedAddress Result;
  if (std::strchr(Text, ':')) {
    Result.Family = kV6;
    inet_pton(AF_INET6, Text, Result.Bytes);
  } else {
    Result.Family = kV4;
    inet_pton(AF_INET, Text, Result.Bytes);
  }
  return Result;
}

std::string Text(const TResolvedAddress& Address) {
  char Buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(Address.Family == kV6 ? AF_INET6 : AF_INET, Address.Bytes, Buffer, sizeof Buffer);
  return Buffer;
}

// The namespace of a thread of this process, as the kernel names it.
std::string NamespaceOf(const std::string& TaskPath) {
  char Link[128] = {};
  const ssize_t Size = readlink((TaskPath + "/ns/net").c_str(), Link, sizeof Link - 1);
  return Size > 0 ? std::string(Link, static_cast<std::size_t>(Size)) : std::string();
}

// The task folders of this process's threads with the given name.
std::vector<std::string> ThreadsNamed(const std::string& Name) {
  std::vector<std::string> Found;
  DIR* Tasks = opendir("/proc/self/task");
  if (!Tasks) return Found;
  while (const dirent* Entry = readdir(Tasks)) {
    if (Entry->d_name[0] == '.') continue;
    const std::string Path = std::string("/proc/self/task/") + Entry->d_name;
    char Comm[32] = {};
    const int Fd = open((Path + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) continue;
    const ssize_t Size = read(Fd, Comm, sizeof Comm - 1);
    close(Fd);
    if (Size > 0 && std::string(Comm, static_cast<std::size_t>(Size)) == Name + "\n") Found.push_back(Path);
  }
  closedir(Tasks);
  return Found;
}

// Drops CAP_NET_RAW from the calling thread's effective set (capabilities
// are per thread on Linux): a raw socket is then refused as for a user.
bool DropRawCapability() {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[2] = {};
  if (syscall(SYS_capget, &Header, Data) != 0) return false;
  Data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  return syscall(SYS_capset, &Header, Data) == 0;
}

// The three namespaces and their links.
class TTopology {
public:
  // Empty on success, else the failing command.
  std::string Build() {
    const std::vector<std::pair<std::string, std::string>> Commands = {
        // A forwarding router without ICMP rate limits, which gives up on a
        // missing neighbour on the target's link after 3 x 100 ms. (IPv4's
        // limit goes by the rate mask: a rate limit of 0 would empty the
        // token bucket that the route errors share with it.)
        {"router", "echo 1 > /proc/sys/net/ipv4/ip_forward; echo 1 > /proc/sys/net/ipv6/conf/all/forwarding;"
                   " echo 0 > /proc/sys/net/ipv4/icmp_ratemask; echo 0 > /proc/sys/net/ipv6/icmp/ratelimit;"
                   " echo 100 > /proc/sys/net/ipv4/neigh/r1/retrans_time_ms;"
                   " echo 100 > /proc/sys/net/ipv6/neigh/r1/retrans_time_ms"},
        {"client", "ip addr add 10.77.1.2/24 dev c0; ip addr add fd77:1::2/64 dev c0 nodad"},
        {"router", "ip addr add 10.77.1.1/24 dev r0; ip addr add fd77:1::1/64 dev r0 nodad;"
                   " ip addr add 10.77.2.1/24 dev r1; ip addr add fd77:2::1/64 dev r1 nodad"},
        {"target", "ip addr add 10.77.2.2/24 dev t0; ip addr add fd77:2::2/64 dev t0 nodad"},
        // The client reaches the test prefixes through the router, the
        // target answers back through it; neither has a default route.
        {"client", "ip route add 10.77.0.0/16 via 10.77.1.1; ip -6 route add fd77::/16 via fd77:1::1"},
        {"target", "ip route add 10.77.1.0/24 via 10.77.2.1; ip -6 route add fd77:1::/64 via fd77:2::1"},
        {"router", "ip route add unreachable 10.77.3.0/24; ip route add prohibit 10.77.4.0/24;"
                   " ip route add blackhole 10.77.5.0/24; ip -6 route add unreachable fd77:3::/64;"
                   " ip -6 route add prohibit fd77:4::/64; ip -6 route add blackhole fd77:5::/64"},
    };
    if (!FNet.Add("client") || !FNet.Add("router") || !FNet.Add("target")) return "ip netns add";
    if (!FNet.Link("client", "c0", "router", "r0")) return "the client's link";
    // The router's forwarding settings name r1: the link comes first.
    if (!FNet.Link("router", "r1", "target", "t0")) return "the target's link";
    for (const auto& [Name, Command] : Commands)
      if (!FNet.Exec(Name, "set -e; " + Command)) return Name + ": " + Command;
    return {};
  }

  // net.ipv4.ping_group_range of the client namespace (it covers ICMPv6
  // datagram sockets as well): "0 2147483647" lets every group, root's
  // included, open them; "1 0", the default of a new namespace, none.
  bool AllowDatagramSockets(bool Allow) { return SetGroupRange(Allow ? "0 2147483647" : "1 0"); }
  bool SetGroupRange(const std::string& Range) {
    return FNet.Exec("client", "echo " + Range + " > /proc/sys/net/ipv4/ping_group_range");
  }
  // Runs Body on a thread inside the client namespace; the sockets it opens
  // belong there.
  void InClient(const std::function<void()>& Body) { FNet.RunIn("client", Body); }

private:
  TNetNamespaces FNet{"icmp"};
};

class IcmpNamespace : public testing::Test {
protected:
  void SetUp() override {
    if (const std::string Why = TNetNamespaces::Unavailable(); !Why.empty()) GTEST_SKIP() << Why;
    ASSERT_EQ(FTopology.Build(), "") << "topology set-up failed";
  }

  TTopology FTopology;
};

struct TProbeCase {
  const char* Target;
  uint8_t Ttl;
  uint32_t Status;
  const char* Responder;  // null: no reply record expected
};

// Sends every case at once from one service and checks each probe's answer:
// the answers must reach the right probes, however they interleave.
void ExpectAnswers(IIcmpEcho& Echo, const std::vector<TProbeCase>& Cases, uint32_t TimeoutMs) {
  const std::vector<uint8_t> Payload(32, 'x');
  std::vector<std::unique_ptr<TEchoProbe>> Probes;
  for (const TProbeCase& Case : Cases) {
    Probes.push_back(Echo.NewProbe(1024));
    ASSERT_EQ(Echo.Send(*Probes.back(), Address(Case.Target), Case.Ttl, Payload, TimeoutMs), TEchoStart::esPending)
        << Case.Target;
  }
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    const TProbeCase& Case = Cases[I];
    SCOPED_TRACE(testing::Message() << Case.Target << " TTL " << int(Case.Ttl));
    TEchoProbe* const Probe[] = {Probes[I].get()};
    ASSERT_EQ(Echo.WaitAny(Probe, 1, kCompletionBoundMs), 0);
    TEchoReply Reply;
    const bool HasRecord = Echo.Reply(*Probes[I], Reply);
    EXPECT_EQ(Reply.Status, Case.Status);
    EXPECT_EQ(HasRecord, Case.Responder != nullptr);
    if (Case.Responder) {
      EXPECT_EQ(Text(Reply.Responder), Case.Responder);
    }
  }
}

const std::vector<TProbeCase> kIpv4Cases = {
    {"10.77.2.2", 0, kIcmpSuccess, "10.77.2.2"},
    {"10.77.2.2", 2, kIcmpSuccess, "10.77.2.2"},
    {"10.77.2.2", 1, kIcmpTtlExpired, "10.77.1.1"},
    {"10.77.2.2", 1, kIcmpTtlExpired, "10.77.1.1"},
    {"10.77.1.1", 1, kIcmpSuccess, "10.77.1.1"},
    {"10.77.3.1", 0, kIcmpDestHostUnreachable, "10.77.1.1"},
    {"10.77.4.1", 0, kIcmpDestProtUnreachable, "10.77.1.1"},  // prohibited
    {"10.77.6.1", 0, kIcmpDestNetUnreachable, "10.77.1.1"},
    {"10.77.2.99", 0, kIcmpDestHostUnreachable, "10.77.1.1"},  // no such neighbour
    {"10.77.5.1", 0, kIcmpTimedOut, nullptr},
};

const std::vector<TProbeCase> kIpv6Cases = {
    {"fd77:2::2", 0, kIcmpSuccess, "fd77:2::2"},
    {"fd77:2::2", 2, kIcmpSuccess, "fd77:2::2"},
    {"fd77:2::2", 1, kIcmpTtlExpired, "fd77:1::1"},
    {"fd77:2::2", 1, kIcmpTtlExpired, "fd77:1::1"},
    {"fd77:3::1", 0, kIcmpDestNetUnreachable, "fd77:1::1"},  // no route
    {"fd77:4::1", 0, kIcmpDestProtUnreachable, "fd77:1::1"},  // prohibited
    {"fd77:6::1", 0, kIcmpDestNetUnreachable, "fd77:1::1"},
    {"fd77:2::99", 0, kIcmpDestHostUnreachable, "fd77:1::1"},  // address unreachable
    {"fd77:5::1", 0, kIcmpTimedOut, nullptr},
};

// The same paths through both socket kinds and both families: datagram
// sockets learn of routers from the error queue, raw sockets from ordinary
// ICMP messages.
void ExpectPaths(TTopology& Topology, TIcmpSocketKind Kind, TAddressFamily Family) {
  ASSERT_TRUE(Topology.AllowDatagramSockets(Kind == TIcmpSocketKind::skDatagram));
  Topology.InClient([&] {
    uint32_t Error = 0;
    auto Echo = OpenIcmpEchoSocket(Family, Kind, Error);
    ASSERT_TRUE(Echo) << "error " << Error;
    // Long enough for the router to give up on a missing neighbour (three
    // solicitations 100 ms apart), short enough for the silent prefix.
    ExpectAnswers(*Echo, Family == kV6 ? kIpv6Cases : kIpv4Cases, 1500);
  });
}

TEST_F(IcmpNamespace, DatagramSocketIpv4Paths) { ExpectPaths(FTopology, TIcmpSocketKind::skDatagram, kV4); }
TEST_F(IcmpNamespace, DatagramSocketIpv6Paths) { ExpectPaths(FTopology, TIcmpSocketKind::skDatagram, kV6); }
TEST_F(IcmpNamespace, RawSocketIpv4Paths) { ExpectPaths(FTopology, TIcmpSocketKind::skRaw, kV4); }
TEST_F(IcmpNamespace, RawSocketIpv6Paths) { ExpectPaths(FTopology, TIcmpSocketKind::skRaw, kV6); }

// OpenIcmpEcho's choice: the datagram socket where the group range allows
// it, a raw socket where it does not but the capability is there, and the
// datagram socket's refusal where neither is allowed.
TEST_F(IcmpNamespace, SocketKindFollowsWhatIsPermitted) {
  for (const bool Allowed : {true, false}) {
    SCOPED_TRACE(Allowed ? "datagram sockets allowed" : "datagram sockets not allowed");
    ASSERT_TRUE(FTopology.AllowDatagramSockets(Allowed));
    FTopology.InClient([&] {
      for (const TAddressFamily Family : {kV4, kV6}) {
        uint32_t Error = 0;
        auto Echo = OpenIcmpEcho(Family, Error);
        ASSERT_TRUE(Echo) << "error " << Error;
        const auto Kind = IcmpSocketKindOf(*Echo);
        ASSERT_TRUE(Kind.has_value());
        EXPECT_EQ(*Kind, Allowed ? TIcmpSocketKind::skDatagram : TIcmpSocketKind::skRaw);
        // Loopback inside the namespace, and the target behind the router.
        ExpectAnswers(*Echo,
                      Family == kV6 ? std::vector<TProbeCase>{{"::1", 1, kIcmpSuccess, "::1"},
                                                              {"fd77:2::2", 0, kIcmpSuccess, "fd77:2::2"}}
                                    : std::vector<TProbeCase>{{"127.0.0.1", 1, kIcmpSuccess, "127.0.0.1"},
                                                              {"10.77.2.2", 0, kIcmpSuccess, "10.77.2.2"}},
                      2000);
      }
    });
  }
}

TEST_F(IcmpNamespace, NeitherKindPermittedGivesTheDatagramSocketsError) {
  ASSERT_TRUE(FTopology.AllowDatagramSockets(false));
  FTopology.InClient([&] {
    ASSERT_TRUE(DropRawCapability());
    for (const TAddressFamily Family : {kV4, kV6}) {
      uint32_t Error = 0;
      EXPECT_FALSE(OpenIcmpEcho(Family, Error));
      EXPECT_EQ(Error, static_cast<uint32_t>(EACCES));
      EXPECT_FALSE(OpenIcmpEchoSocket(Family, TIcmpSocketKind::skRaw, Error));
      EXPECT_EQ(Error, static_cast<uint32_t>(EPERM));
    }
  });
}

// Whether the user may send ICMP at all: the kernel's answer for the
// effective group and the supplementary ones against the group range, or
// the raw socket's capability. Credentials are per thread for the raw system
// calls, so each case changes only its own thread's.
TEST_F(IcmpNamespace, IcmpAllowedFollowsTheGroupRangeAndTheCapability) {
  struct TCase {
    const char* Range;
    gid_t Group;
    std::vector<gid_t> Groups;
    bool RawCapability, Allowed;
  } const Cases[] = {
      {"1 0", 0, {}, true, true},  // root on Debian's default: raw sockets
      {"1 0", 0, {}, false, false},
      {"0 2147483647", 0, {}, false, true},
      {"100 200", 150, {}, false, true},
      {"100 200", 99, {}, false, false},
      {"100 200", 99, {201, 150}, false, true},
      {"100 200", 99, {201}, false, false},
      {"100 200", 201, {}, true, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "range " << Case.Range << ", group " << Case.Group << " and "
                                    << Case.Groups.size() << " more, raw " << Case.RawCapability);
    ASSERT_TRUE(FTopology.SetGroupRange(Case.Range));
    FTopology.InClient([&] {
      ASSERT_EQ(syscall(SYS_setgroups, Case.Groups.size(), Case.Groups.data()), 0);
      ASSERT_EQ(syscall(SYS_setresgid, -1, Case.Group, -1), 0);
      if (!Case.RawCapability) {
        ASSERT_TRUE(DropRawCapability());
      }
      EXPECT_EQ(IcmpAllowed(), Case.Allowed);
    });
  }
}

// The socket belongs to the namespace it was opened in; the completion
// thread, started by the opening thread, shares that namespace as well.
TEST_F(IcmpNamespace, CompletionThreadLivesInTheOpenersNamespace) {
  ASSERT_TRUE(FTopology.AllowDatagramSockets(true));
  FTopology.InClient([&] {
    uint32_t Error = 0;
    auto Echo = OpenIcmpEcho(kV4, Error);
    ASSERT_TRUE(Echo) << "error " << Error;
    // The thread names itself when it starts to run.
    std::vector<std::string> Threads;
    for (int Try = 0; Try < 500 && Threads.empty(); ++Try) {
      Threads = ThreadsNamed("Ostrel-Icmp");
      if (Threads.empty()) usleep(10000);
    }
    ASSERT_EQ(Threads.size(), 1u);
    const std::string Mine = NamespaceOf("/proc/thread-self");
    EXPECT_EQ(NamespaceOf(Threads[0]), Mine);
    EXPECT_NE(NamespaceOf("/proc/1"), Mine);
  });
}

// A service that ends while a request waits for an answer that will never
// come ends it then, not when the time-out would have: closing does not wait
// for it, and the probe outlives the service.
TEST_F(IcmpNamespace, ClosingTheServiceEndsSilentRequests) {
  for (const TIcmpSocketKind Kind : {TIcmpSocketKind::skDatagram, TIcmpSocketKind::skRaw}) {
    ASSERT_TRUE(FTopology.AllowDatagramSockets(Kind == TIcmpSocketKind::skDatagram));
    FTopology.InClient([&] {
      uint32_t Error = 0;
      auto Echo = OpenIcmpEchoSocket(kV4, Kind, Error);
      ASSERT_TRUE(Echo) << "error " << Error;
      auto Probe = Echo->NewProbe(256);
      const std::vector<uint8_t> Payload(16, 0x4C);
      ASSERT_EQ(Echo->Send(*Probe, Address("10.77.5.1"), 0, Payload, 600000), TEchoStart::esPending);
      const uint64_t Start = MonotonicMs();
      Echo.reset();
      EXPECT_LT(MonotonicMs() - Start, kCompletionBoundMs);
      Probe.reset();
    });
  }
}

// A probe reused before its request was answered takes the new request
// only: the echo reply to the old one, arriving right after the second send,
// must not be taken for the router's answer to the new one.
TEST_F(IcmpNamespace, ReusedProbeTakesOnlyItsNewRequest) {
  ASSERT_TRUE(FTopology.AllowDatagramSockets(true));
  FTopology.InClient([&] {
    uint32_t Error = 0;
    auto Echo = OpenIcmpEcho(kV4, Error);
    ASSERT_TRUE(Echo) << "error " << Error;
    auto Probe = Echo->NewProbe(256);
    const std::vector<uint8_t> Payload(16, 0x4C);
    ASSERT_EQ(Echo->Send(*Probe, Address("10.77.2.2"), 0, Payload, 2000), TEchoStart::esPending);
    ASSERT_EQ(Echo->Send(*Probe, Address("10.77.2.2"), 1, Payload, 2000), TEchoStart::esPending);
    TEchoProbe* const Probes[] = {Probe.get()};
    ASSERT_EQ(Echo->WaitAny(Probes, 1, kCompletionBoundMs), 0);
    TEchoReply Reply;
    ASSERT_TRUE(Echo->Reply(*Probe, Reply));
    EXPECT_EQ(Reply.Status, kIcmpTtlExpired);
    EXPECT_EQ(Text(Reply.Responder), "10.77.1.1");
  });
}

}  // namespace
}  // namespace ostrel
