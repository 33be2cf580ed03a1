#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "measure/Agent.Trace.h"
#include "secure/Agent.Strings.h"
#include "tests/support/Eventually.h"
#include "tests/support/LineSink.h"

namespace ostrel {
namespace {

// A wait that has to end; only a fault lets it run out.
constexpr int32_t kBoundMs = 10000;
// A wait that is expected to time out.
constexpr int32_t kShortMs = 50;

// ---------------------------------------------------------------------------
// Helpers

// A door that lookups wait at until the test opens it.
class TGate {
public:
  void Open() {
    std::lock_guard<std::mutex> Guard(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> Guard(FLock);
    FChanged.wait(Guard, [&] { return FOpen; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};

TResolvedAddress V4(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  TResolvedAddress Address;
  Address.Bytes[0] = A;
  Address.Bytes[1] = B;
  Address.Bytes[2] = C;
  Address.Bytes[3] = D;
  return Address;
}

// 2001:db8::<Last>, or fe80::<Last> with a scope.
TResolvedAddress V6(uint8_t Last, bool LinkLocal = false, uint32_t ScopeId = 0) {
  TResolvedAddress Address;
  Address.Family = TAddressFamily::afInet6;
  if (LinkLocal) {
    Address.Bytes[0] = 0xfe;
    Address.Bytes[1] = 0x80;
  } else {
    Address.Bytes[0] = 0x20;
    Address.Bytes[1] = 0x01;
    Address.Bytes[2] = 0x0d;
    Address.Bytes[3] = 0xb8;
  }
  Address.Bytes[15] = Last;
  Address.ScopeId = ScopeId;
  return Address;
}

TResolverEntry Entry(const TResolvedAddress& Address) {
  TResolverEntry Result;
  Result.Address = Address;
  Result.SockAddrLength = MakeSockAddr(Address, Result.SockAddr);
  return Result;
}

// Answers from a table; every other host fails as the system resolver does
// for a name it cannot find.
TForwardResolver TableResolver(std::map<std::string, std::vector<TResolverEntry>> Table) {
  return [Table = std::move(Table)](const std::string& Host, std::vector<TResolverEntry>& Entries) {
    Entries.clear();
    const auto It = Table.find(Host);
    if (It == Table.end()) return 11001;
    Entries = It->second;
    return 0;
  };
}

std::string UnresolvedText(const std::string& Host) { return UiText(TextTargetUnresolved, Host); }

std::string ErrorMessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EAgentError& E) {
    return E.what();
  }
  return "(no error)";
}

// Round-trip times differ from run to run; lines are compared with every
// "rtt" value replaced by 0.
std::string MaskRtt(const std::string& Line) {
  static const std::string Key = "\"rtt\":";
  std::string Result;
  std::size_t From = 0;
  for (std::size_t At; (At = Line.find(Key, From)) != std::string::npos;) {
    Result.append(Line, From, At - From).append(Key).append("0");
    From = At + Key.size();
    while (From < Line.size() && ((Line[From] >= '0' && Line[From] <= '9') || Line[From] == '.')) ++From;
  }
  return Result.append(Line, From, std::string::npos);
}

bool IsNameEvent(const std::string& Line) { return Line.rfind("{\"event\":\"name\"", 0) == 0; }

THopProbe Answered(const std::string& Address, const std::string& Flag = "") {
  THopProbe Probe;
  Probe.Answered = true;
  Probe.Address = Address;
  Probe.Rtt = 0.0;
  Probe.Flag = Flag;
  return Probe;
}

THopProbe Silent() { return THopProbe(); }

std::string Hop(const std::string& Id, int32_t Ttl, std::vector<THopProbe> Probes) {
  THop Result;
  Result.Ttl = Ttl;
  Result.Probes = std::move(Probes);
  return MaskRtt(HopEvent(Id, Result));
}

// ---------------------------------------------------------------------------
// Target parsing

TEST(NormalizeTarget, ReducesTypedTargetsToOneHost) {
  const std::string Label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters of valid labels.
  const std::string Name253 = Label63 + "." + Label63 + "." + Label63 + "." + std::string(61, 'b');
  struct TCase {
    std::string Input;
    std::optional<std::string> Host;  // none: rejected
  } const Cases[] = {
      {"x://a.b:8443/p?q=1", "a.b"},
      // The scheme is cut before the path is looked for.
      {"a.b/c://d", "d"},
      {"  a.b  ", "a.b"},
      {"\t\r\n a.b\x01", "a.b"},
      {"a b.c", std::nullopt},
      {"a.b.", "a.b"},
      {"a.b..", std::nullopt},
      {"[fe80::1%12]:443", "fe80::1%12"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%", std::nullopt},
      {"fe80::1%e-0", std::nullopt},
      {"[fe80::1", std::nullopt},
      {"[]", std::nullopt},
      {"[1.2.3.4]:80", "1.2.3.4"},
      {"fe80::1", "fe80::1"},
      {"http://[2001:db8::1]/index.html", "2001:db8::1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"nas:8080", "nas"},
      {"10.0.0.1:22", "10.0.0.1"},
      {"g::1", std::nullopt},
      {"-a.b", std::nullopt},
      {"a-.b", std::nullopt},
      {"a..b", std::nullopt},
      {".a.b", std::nullopt},
      {"a.-b", std::nullopt},
      {Label63 + ".b", Label63 + ".b"},
      {Label63 + "a.b", std::nullopt},
      {"_srv.a.b", "_srv.a.b"},
      {"My-Host_1.Example.COM", "My-Host_1.Example.COM"},
      {Name253, Name253},
      {Name253 + ".", Name253},
      {Name253 + "b", std::nullopt},
      {"m\xC3\xBCller.de", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"x://", std::nullopt},
      {"/path", std::nullopt},
      {"1.2.3.999", "1.2.3.999"},
      {"a%b.c", std::nullopt},
      {"a:b:c", "a:b:c"},
  };
  for (const TCase& Case : Cases) {
    std::string Host = "stale";
    const bool Ok = NormalizeTarget(Case.Input, Host);
    EXPECT_EQ(Ok, Case.Host.has_value()) << Case.Input;
    EXPECT_EQ(Host, Case.Host.value_or("")) << Case.Input;
  }
}

// ---------------------------------------------------------------------------
// Resolution

TEST(ResolveTarget, PicksTheFamilyInTheResolversOrder) {
  const TResolvedAddress A6 = V6(1), B4 = V4(192, 0, 2, 2), C4 = V4(192, 0, 2, 3), D6 = V6(4);
  const TForwardResolver Resolver = TableResolver({
      {"both.test", {Entry(A6), Entry(B4), Entry(C4), Entry(D6)}},
      {"six.test", {Entry(D6), Entry(A6)}},
      {"four.test", {Entry(C4), Entry(B4)}},
      {"empty.test", {}},
      {"fe80::5%12", {Entry(V6(5, true, 12))}},
  });
  struct TCase {
    const char* Host;
    bool WantIPv6;
    const char* Text;  // null: unresolved
  } const Cases[] = {
      {"both.test", false, "192.0.2.2"},
      {"both.test", true, "2001:db8::1"},
      {"six.test", false, "2001:db8::4"},  // IPv6 only: traced over IPv6 unasked
      {"six.test", true, "2001:db8::4"},
      {"four.test", false, "192.0.2.3"},
      {"four.test", true, nullptr},  // no way back to IPv4
      {"empty.test", false, nullptr},
      {"unknown.test", false, nullptr},
      {"fe80::5%12", false, "fe80::5%12"},
  };
  for (const TCase& Case : Cases) {
    if (!Case.Text) {
      EXPECT_EQ(ErrorMessageOf([&] { ResolveTarget(Case.Host, Case.WantIPv6, Resolver); }),
                UnresolvedText(Case.Host))
          << Case.Host << " " << Case.WantIPv6;
      continue;
    }
    const TResolvedTarget Target = ResolveTarget(Case.Host, Case.WantIPv6, Resolver);
    EXPECT_EQ(Target.Text, Case.Text) << Case.Host << " " << Case.WantIPv6;
    // The storage is the chosen entry's socket address, zeros behind it.
    std::vector<TResolverEntry> Entries;
    Resolver(Case.Host, Entries);
    const auto Chosen = std::find_if(Entries.begin(), Entries.end(), [&](const TResolverEntry& E) {
      return std::memcmp(E.Address.Bytes, Target.Address.Bytes, 16) == 0;
    });
    ASSERT_NE(Chosen, Entries.end());
    EXPECT_EQ(Target.IsIPv6, Chosen->Address.Family == TAddressFamily::afInet6);
    EXPECT_EQ(Target.Length, Target.IsIPv6 ? 28 : 16);
    EXPECT_EQ(Target.Length, static_cast<int32_t>(Chosen->SockAddrLength));
    EXPECT_EQ(std::memcmp(&Target.Storage, &Chosen->SockAddr, sizeof Target.Storage), 0) << Case.Host;
  }
}

// Only literals and names of the hosts file: an unknown name would go to a
// DNS server.
TEST(ResolveTarget, LiteralsThroughTheSystemResolver) {
  const TResolvedTarget Four = ResolveTarget("127.0.0.1", false);
  EXPECT_FALSE(Four.IsIPv6);
  EXPECT_EQ(Four.Text, "127.0.0.1");
  EXPECT_EQ(Four.Length, 16);
  // sockaddr_in on both systems: family, port, then the address.
  const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(&Four.Storage);
  EXPECT_EQ(std::vector<uint8_t>(Bytes + 4, Bytes + 8), (std::vector<uint8_t>{127, 0, 0, 1}));

  for (const bool WantIPv6 : {false, true}) {
    const TResolvedTarget Six = ResolveTarget("::1", WantIPv6);
    EXPECT_TRUE(Six.IsIPv6);
    EXPECT_EQ(Six.Text, "::1");
    EXPECT_EQ(Six.Length, 28);
  }

  EXPECT_EQ(ErrorMessageOf([] { ResolveTarget("127.0.0.1", true); }), UnresolvedText("127.0.0.1"));
  // Too many groups for an IPv6 address; the resolver refuses it without
  // asking a DNS server.
  EXPECT_EQ(ErrorMessageOf([] { ResolveTarget("1:2:3:4:5:6:7:8:9", false); }),
            UnresolvedText("1:2:3:4:5:6:7:8:9"));
}

// What localhost means is the hosts file's business; the choice of family
// must follow it either way.
TEST(ResolveTarget, LocalhostFollowsTheHostsFile) {
  std::vector<TResolverEntry> Entries;
  if (ResolveHostEntries("localhost", Entries) != 0 || Entries.empty())
    GTEST_SKIP() << "localhost does not resolve here";
  const auto First = [&](TAddressFamily Family) -> const TResolverEntry* {
    for (const TResolverEntry& E : Entries)
      if (E.Address.Family == Family) return &E;
    return nullptr;
  };
  const TResolverEntry* Four = First(TAddressFamily::afInet);
  const TResolverEntry* Six = First(TAddressFamily::afInet6);

  const TResolvedTarget Plain = ResolveTarget("localhost", false);
  EXPECT_EQ(Plain.IsIPv6, Four == nullptr);
  EXPECT_EQ(std::memcmp(Plain.Address.Bytes, (Four ? Four : Six)->Address.Bytes, 16), 0);

  if (Six) {
    const TResolvedTarget Wanted = ResolveTarget("localhost", true);
    EXPECT_TRUE(Wanted.IsIPv6);
    EXPECT_EQ(std::memcmp(Wanted.Address.Bytes, Six->Address.Bytes, 16), 0);
  } else {
    EXPECT_EQ(ErrorMessageOf([] { ResolveTarget("localhost", true); }), UnresolvedText("localhost"));
  }
}

// ---------------------------------------------------------------------------
// Reverse name lookups

// A reverse resolver under the test's control: names from a table, an
// optional gate every lookup waits at, and a record of the calls.
struct TFakeNames {
  std::mutex Lock;
  std::map<std::string, std::string> Names;  // address text -> name
  std::map<std::string, int> Calls;
  std::vector<int32_t> Lengths;
  std::vector<uint32_t> Scopes;  // of the IPv6 socket addresses
  std::shared_ptr<TGate> Gate;

  int CallsFor(const std::string& Address) {
    std::lock_guard<std::mutex> Guard(Lock);
    return Calls[Address];
  }
};

// The address text of a socket address made by MakeSockAddr, as the trace
// shows it.
std::string TextOf(const TSockAddrStorage& Addr, int32_t AddrLen) {
  const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(&Addr);
  if (AddrLen == 16) {
    uint32_t V;
    std::memcpy(&V, Bytes + 4, 4);
    return Ipv4ToText(V);
  }
  uint8_t Six[16];
  std::memcpy(Six, Bytes + 8, 16);
  return Ipv6ToText(Six, 0);
}

TReverseResolver ReverseFrom(const std::shared_ptr<TFakeNames>& Fake) {
  return [Fake](const TSockAddrStorage& Addr, int32_t AddrLen) {
    const std::string Text = TextOf(Addr, AddrLen);
    std::shared_ptr<TGate> Gate;
    {
      std::lock_guard<std::mutex> Guard(Fake->Lock);
      ++Fake->Calls[Text];
      Fake->Lengths.push_back(AddrLen);
      if (AddrLen == 28) {
        // sockaddr_in6 on both systems: family, port, flow info, address, scope.
        uint32_t Scope;
        std::memcpy(&Scope, reinterpret_cast<const uint8_t*>(&Addr) + 24, 4);
        Fake->Scopes.push_back(Scope);
      }
      Gate = Fake->Gate;
    }
    if (Gate) Gate->Pass();
    std::lock_guard<std::mutex> Guard(Fake->Lock);
    const auto It = Fake->Names.find(Text);
    return It == Fake->Names.end() ? std::string() : It->second;
  };
}

struct TLookupAddress {
  std::string Text;
  TSockAddrStorage Addr{};
  int32_t Length = 0;
};

TLookupAddress LookupAddress(const TResolvedAddress& Address) {
  TLookupAddress Result;
  Result.Length = static_cast<int32_t>(MakeSockAddr(Address, Result.Addr));
  Result.Text = TextOf(Result.Addr, Result.Length);
  return Result;
}

TEST(NameLookups, WaitAllWithNothingStartedIsTrueAtOnce) {
  TLineSink Sink;
  const auto Lookups = TNameLookups::Create("1", Sink.Proc(), [](const TSockAddrStorage&, int32_t) {
    return std::string("never.test");
  });
  TEvent Cancel(TEventReset::erManual);
  EXPECT_TRUE(Lookups->WaitAll(0, Cancel));
  // Idle wins over a set cancel.
  Cancel.Set();
  EXPECT_TRUE(Lookups->WaitAll(0, Cancel));
  EXPECT_TRUE(Sink.Lines().empty());
}

TEST(NameLookups, EmitsOneNameEventPerNamedAddress) {
  TLineSink Sink;
  auto Fake = std::make_shared<TFakeNames>();
  const TLookupAddress Router = LookupAddress(V4(10, 0, 0, 1));
  const TLookupAddress Nameless = LookupAddress(V4(10, 0, 0, 2));
  const TLookupAddress Echo4 = LookupAddress(V4(10, 0, 0, 3));
  const TLookupAddress Echo6 = LookupAddress(V6(0xab, true, 7));
  const TLookupAddress Named6 = LookupAddress(V6(0x11));
  Fake->Names = {{Router.Text, "gw.example.test"},
                 {Echo4.Text, "10.0.0.3"},
                 {Echo6.Text, "FE80::AB"},  // its own text in other capitals
                 {Named6.Text, "r6.example.test"}};
  const auto Lookups = TNameLookups::Create("7", Sink.Proc(), ReverseFrom(Fake));
  Lookups->Lookup(Router.Text, Router.Addr, Router.Length, 1);
  Lookups->Lookup(Nameless.Text, Nameless.Addr, Nameless.Length, 2);
  Lookups->Lookup(Echo4.Text, Echo4.Addr, Echo4.Length, 3);
  Lookups->Lookup(Echo6.Text, Echo6.Addr, Echo6.Length, 4);
  Lookups->Lookup(Named6.Text, Named6.Addr, Named6.Length, 5);
  TEvent Cancel(TEventReset::erManual);
  ASSERT_TRUE(Lookups->WaitAll(kBoundMs, Cancel));
  EXPECT_EQ(Lookups->Pending(), 0);

  std::vector<std::string> Lines = Sink.Lines();
  std::sort(Lines.begin(), Lines.end());
  std::vector<std::string> Expected = {NameEvent("7", "10.0.0.1", "gw.example.test", 1),
                                       NameEvent("7", "2001:db8::11", "r6.example.test", 5)};
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Lines, Expected);
  // The resolver got the socket addresses as handed in.
  std::vector<int32_t> Lengths = Fake->Lengths;
  std::sort(Lengths.begin(), Lengths.end());
  EXPECT_EQ(Lengths, (std::vector<int32_t>{16, 16, 16, 28, 28}));
}

TEST(NameLookups, WaitAllEndsByTimeOutOrCancelWhileALookupRuns) {
  TLineSink Sink;
  auto Fake = std::make_shared<TFakeNames>();
  Fake->Gate = std::make_shared<TGate>();
  const TLookupAddress Router = LookupAddress(V4(10, 0, 0, 1));
  Fake->Names[Router.Text] = "gw.example.test";
  const auto Lookups = TNameLookups::Create("1", Sink.Proc(), ReverseFrom(Fake));
  Lookups->Lookup(Router.Text, Router.Addr, Router.Length, 1);
  EXPECT_EQ(Lookups->Pending(), 1);

  TEvent Cancel(TEventReset::erManual);
  EXPECT_FALSE(Lookups->WaitAll(kShortMs, Cancel));

  // A set cancel ends even a wait without limit.
  Cancel.Set();
  auto Waiting = std::async(std::launch::async, [&] { return Lookups->WaitAll(-1, Cancel); });
  const bool Ended = Waiting.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready;
  Fake->Gate->Open();  // lets a hanging wait end as well
  EXPECT_TRUE(Ended);
  EXPECT_FALSE(Waiting.get());

  Cancel.Reset();
  EXPECT_TRUE(Lookups->WaitAll(kBoundMs, Cancel));
  EXPECT_EQ(Sink.Lines(), (std::vector<std::string>{NameEvent("1", "10.0.0.1", "gw.example.test", 1)}));
}

TEST(NameLookups, NothingAfterClose) {
  TLineSink Sink;
  auto Fake = std::make_shared<TFakeNames>();
  Fake->Gate = std::make_shared<TGate>();
  const TLookupAddress Early = LookupAddress(V4(10, 0, 0, 1));
  const TLookupAddress Late = LookupAddress(V4(10, 0, 0, 2));
  Fake->Names = {{Early.Text, "early.test"}, {Late.Text, "late.test"}};
  const auto Lookups = TNameLookups::Create("1", Sink.Proc(), ReverseFrom(Fake));

  Lookups->Lookup(Early.Text, Early.Addr, Early.Length, 1);
  ASSERT_TRUE(Eventually([&] { return Fake->CallsFor(Early.Text) == 1; }));
  Lookups->Close();
  // Dropped without a job: the count stays, the resolver is never asked.
  Lookups->Lookup(Late.Text, Late.Addr, Late.Length, 2);
  EXPECT_EQ(Lookups->Pending(), 1);

  // The running lookup completes after Close: counted down, nothing emitted.
  Fake->Gate->Open();
  TEvent Cancel(TEventReset::erManual);
  EXPECT_TRUE(Lookups->WaitAll(kBoundMs, Cancel));
  EXPECT_EQ(Lookups->Pending(), 0);
  EXPECT_EQ(Fake->CallsFor(Late.Text), 0);
  EXPECT_TRUE(Sink.Lines().empty());
}

TEST(NameLookups, RunningLookupKeepsTheObjectAlive) {
  TLineSink Sink;
  auto Fake = std::make_shared<TFakeNames>();
  Fake->Gate = std::make_shared<TGate>();
  const TLookupAddress Router = LookupAddress(V4(10, 0, 0, 1));
  auto Lookups = TNameLookups::Create("1", Sink.Proc(), ReverseFrom(Fake));
  const std::weak_ptr<TNameLookups> Watch = Lookups;
  Lookups->Lookup(Router.Text, Router.Addr, Router.Length, 1);
  ASSERT_TRUE(Eventually([&] { return Fake->CallsFor(Router.Text) == 1; }));
  Lookups->Close();
  Lookups.reset();  // the trace lets go
  EXPECT_FALSE(Watch.expired());
  Fake->Gate->Open();
  EXPECT_TRUE(Eventually([&] { return Watch.expired(); }));
  EXPECT_TRUE(Sink.Lines().empty());
}

// Traces started and cancelled in a loop against routers whose reverse
// lookups hang: what they leave behind stays within the process's bound, the
// excess is dropped at once, without a name and without a job.
TEST(NameLookups, HangingLookupsOfCancelledTracesStayBounded) {
  ASSERT_EQ(TNameLookups::QueuedInProcess(), 0);
  auto Fake = std::make_shared<TFakeNames>();
  Fake->Gate = std::make_shared<TGate>();
  TLineSink Sink;
  constexpr int kTraces = 40;
  constexpr int kRouters = 10;  // 400 lookups in all
  int Dropped = 0;
  for (int T = 0; T < kTraces; ++T) {
    auto Lookups = TNameLookups::Create(std::to_string(T), Sink.Proc(), ReverseFrom(Fake));
    for (int R = 0; R < kRouters; ++R) {
      const TLookupAddress Router = LookupAddress(V4(10, static_cast<uint8_t>(T), static_cast<uint8_t>(R), 1));
      Lookups->Lookup(Router.Text, Router.Addr, Router.Length, R + 1);
    }
    Dropped += kRouters - Lookups->Pending();
    Lookups->Close();  // the cancelled trace lets go
    EXPECT_LE(TNameLookups::QueuedInProcess(), TNameLookups::kMaxQueuedLookups);
  }
  EXPECT_EQ(TNameLookups::QueuedInProcess(), TNameLookups::kMaxQueuedLookups);
  EXPECT_EQ(Dropped, kTraces * kRouters - TNameLookups::kMaxQueuedLookups);
  Fake->Gate->Open();
  EXPECT_TRUE(Eventually([] { return TNameLookups::QueuedInProcess() == 0; }));
  int Calls = 0;
  {
    std::lock_guard<std::mutex> Guard(Fake->Lock);
    for (const auto& [Address, Count] : Fake->Calls) Calls += Count;
  }
  EXPECT_EQ(Calls, TNameLookups::kMaxQueuedLookups);
  EXPECT_TRUE(Sink.Lines().empty());
}

// The real reverse resolver, on the one address it may be asked about here.
TEST(NameLookups, SystemResolverOnLoopback) {
  TLineSink Sink;
  const TLookupAddress Loopback = LookupAddress(V4(127, 0, 0, 1));
  const auto Lookups = TNameLookups::Create("1", Sink.Proc());
  Lookups->Lookup(Loopback.Text, Loopback.Addr, Loopback.Length, 1);
  TEvent Cancel(TEventReset::erManual);
  ASSERT_TRUE(Lookups->WaitAll(kBoundMs, Cancel)) << "the lookup did not end";
  EXPECT_EQ(Lookups->Pending(), 0);
  Lookups->Close();
  for (const std::string& Line : Sink.Lines()) {
    EXPECT_TRUE(IsNameEvent(Line)) << Line;
    EXPECT_EQ(Line.find("\"hostname\":\"127.0.0.1\""), std::string::npos) << Line;
  }
}

// ---------------------------------------------------------------------------
// Traceroute with a scripted ICMP service

// What one echo request brings back in the script.
struct TScripted {
  TEchoStart Start = TEchoStart::esPending;
  uint32_t Status = kIcmpTimedOut;
  TResolvedAddress Responder;
  bool HasReply = true;  // false: the buffer holds no reply record
  int DelayMs = 0;       // a pending request completes this much later
};

TScripted Echo(uint32_t Status, const TResolvedAddress& Responder, int DelayMs = 0) {
  TScripted Result;
  Result.Status = Status;
  Result.Responder = Responder;
  Result.DelayMs = DelayMs;
  return Result;
}

TScripted NoAnswer() { return TScripted(); }

// Ttl and probe index within the hop -> what comes back.
using TScript = std::function<TScripted(int Ttl, int Index)>;

struct TSendRecord {
  TEchoProbe* Probe;
  int Ttl;
  std::string Payload;
  uint32_t TimeoutMs;
  TResolvedAddress Target;
};

// What the fake service saw; outlives the service for the test's checks.
struct TIcmpLog {
  std::mutex Lock;
  std::vector<TAddressFamily> Opened;
  std::size_t ProbesMade = 0;
  std::vector<TSendRecord> Sends;
  std::function<void(int Ttl, int Index)> OnSend;
};

class TFakeProbe : public TEchoProbe {
public:
  // Joined before the event goes.
  ~TFakeProbe() override { JoinLate(); }
  void JoinLate() {
    if (Late.joinable()) Late.join();
  }
  TScripted Scripted;
  TEvent Completed{TEventReset::erManual};
  std::thread Late;  // completes a delayed request
};

class TFakeIcmp : public IIcmpEcho {
public:
  TFakeIcmp(TScript Script, std::shared_ptr<TIcmpLog> Log)
      : FScript(std::move(Script)), FLog(std::move(Log)) {}
  std::unique_ptr<TEchoProbe> NewProbe(std::size_t) override {
    std::lock_guard<std::mutex> Guard(FLog->Lock);
    ++FLog->ProbesMade;
    return std::make_unique<TFakeProbe>();
  }

  TEchoStart Send(TEchoProbe& Probe, const TResolvedAddress& Target, uint8_t Ttl,
                  std::span<const uint8_t> Payload, uint32_t TimeoutMs) override {
    auto& Fake = static_cast<TFakeProbe&>(Probe);
    Fake.JoinLate();
    Fake.Completed.Reset();
    const int Index = FSentAtTtl[Ttl]++;
    std::function<void(int, int)> OnSend;
    {
      std::lock_guard<std::mutex> Guard(FLog->Lock);
      FLog->Sends.push_back({&Probe, Ttl, std::string(Payload.begin(), Payload.end()), TimeoutMs, Target});
      OnSend = FLog->OnSend;
    }
    if (OnSend) OnSend(Ttl, Index);
    Fake.Scripted = FScript(Ttl, Index);
    if (Fake.Scripted.Start == TEchoStart::esPending && Fake.Scripted.DelayMs > 0) {
      Fake.Late = std::thread([&Fake, Delay = Fake.Scripted.DelayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
        Fake.Completed.Set();
      });
    } else {
      Fake.Completed.Set();
    }
    return Fake.Scripted.Start;
  }

  bool Completed(TEchoProbe& Probe) override { return static_cast<TFakeProbe&>(Probe).Completed.IsSet(); }

  int WaitAny(TEchoProbe* const* Probes, std::size_t Count, uint32_t TimeoutMs) override {
    std::vector<TEvent*> Events;
    for (std::size_t I = 0; I < Count; ++I) Events.push_back(&static_cast<TFakeProbe*>(Probes[I])->Completed);
    return WaitForEvents(Events.data(), Events.size(), TimeoutMs);
  }

  bool Reply(TEchoProbe& Probe, TEchoReply& Reply) override {
    auto& Fake = static_cast<TFakeProbe&>(Probe);
    Fake.JoinLate();
    if (!Fake.Scripted.HasReply) return false;
    Reply.Status = Fake.Scripted.Status;
    Reply.Responder = Fake.Scripted.Responder;
    return true;
  }

private:
  TScript FScript;
  std::shared_ptr<TIcmpLog> FLog;
  std::map<int, int> FSentAtTtl;
};

const TResolvedAddress kTarget4 = V4(198, 51, 100, 7);
const TResolvedAddress kTarget6 = V6(7);
const TResolvedAddress kUnspecified6 = [] {
  TResolvedAddress Address;
  Address.Family = TAddressFamily::afInet6;
  return Address;
}();

TResolvedAddress Router4(int Ttl) { return V4(10, 0, 0, static_cast<uint8_t>(Ttl)); }

struct TTraceResult {
  // Outlives the trace: a lookup that emitted after the end would still find it.
  std::shared_ptr<TLineSink> Sink = std::make_shared<TLineSink>();
  std::vector<std::string> Lines;  // every line, rtt masked
  std::vector<std::string> Names;  // the "name" lines, sorted
  std::vector<std::string> Others;  // every other line, in order
  std::shared_ptr<TIcmpLog> Icmp = std::make_shared<TIcmpLog>();
  std::shared_ptr<TFakeNames> Reverse = std::make_shared<TFakeNames>();
};

TAgentRequest TraceRequest(const std::string& Host, int32_t MaxHops = 0, int32_t Queries = 0,
                           bool IPv6 = false) {
  TAgentRequest Request;
  Request.Id = "t1";
  Request.Cmd = "trace";
  Request.Host = Host;
  Request.MaxHops = MaxHops;
  Request.Queries = Queries;
  Request.IPv6 = IPv6;
  return Request;
}

// The forward resolver of the traces below: two test names and nothing else.
TForwardResolver TraceResolver() {
  return TableResolver({{"target.test", {Entry(kTarget4)}},
                        {"A.b", {Entry(kTarget4)}},
                        {"2001:db8::7", {Entry(kTarget6)}}});
}

void Split(TTraceResult& Result, const std::vector<std::string>& Lines) {
  for (const std::string& Line : Lines) {
    Result.Lines.push_back(MaskRtt(Line));
    (IsNameEvent(Line) ? Result.Names : Result.Others).push_back(Result.Lines.back());
  }
  std::sort(Result.Names.begin(), Result.Names.end());
}

// Runs one trace to its end against the script; the reverse names come from
// Result.Reverse, filled by Prepare.
TTraceResult RunTrace(const TAgentRequest& Request, TScript Script,
                      const std::function<void(TTraceResult&, TTraceMeasurement&)>& Prepare = {},
                      uint32_t OpenError = 0) {
  TTraceResult Result;
  TTraceServices Services;
  Services.Resolve = TraceResolver();
  Services.OpenIcmp = [Script, Log = Result.Icmp, OpenError](TAddressFamily Family,
                                                             uint32_t& Error) -> std::unique_ptr<IIcmpEcho> {
    {
      std::lock_guard<std::mutex> Guard(Log->Lock);
      Log->Opened.push_back(Family);
    }
    if (OpenError != 0) {
      Error = OpenError;
      return nullptr;
    }
    return std::make_unique<TFakeIcmp>(Script, Log);
  };
  Services.ReverseLookup = ReverseFrom(Result.Reverse);
  {
    TTraceMeasurement Trace(Request, Result.Sink->Proc(), std::move(Services));
    if (Prepare) Prepare(Result, Trace);
    Trace.Start();
    Trace.WaitFor();
  }
  Split(Result, Result.Sink->Lines());
  return Result;
}

std::string Target4(const std::string& Host = "target.test") {
  return TargetEvent("t1", Host, "198.51.100.7");
}
std::string Done() { return DoneEvent("t1", ""); }

TEST(Trace, HopCountAndProbesPerHopAreClamped) {
  struct TCase {
    int32_t MaxHops, Queries;
    int Hops, Probes;
  } const Cases[] = {
      {0, 0, 30, 3}, {100, 9, 64, 5}, {-3, -1, 1, 1}, {7, 2, 7, 2}, {64, 5, 64, 5}, {1, 1, 1, 1},
  };
  for (const TCase& Case : Cases) {
    const TTraceResult R = RunTrace(TraceRequest("target.test", Case.MaxHops, Case.Queries),
                                    [](int, int) { return NoAnswer(); });
    std::vector<std::string> Expected = {Target4()};
    for (int Ttl = 1; Ttl <= Case.Hops; ++Ttl)
      Expected.push_back(Hop("t1", Ttl, std::vector<THopProbe>(static_cast<std::size_t>(Case.Probes))));
    Expected.push_back(Done());
    EXPECT_EQ(R.Lines, Expected) << Case.MaxHops << " " << Case.Queries;
    EXPECT_EQ(R.Icmp->Sends.size(), static_cast<std::size_t>(Case.Hops * Case.Probes));
  }
}

TEST(Trace, ReportsEachHopUntilTheTargetAnswers) {
  // Routers at TTL 1 and 2 (the second probe of hop 2 lost); the target at
  // TTL 3, where one probe times out and one answers late.
  const TTraceResult R = RunTrace(TraceRequest("target.test"), [](int Ttl, int Index) {
    if (Ttl < 3) return Ttl == 2 && Index == 1 ? NoAnswer() : Echo(kIcmpTtlExpired, Router4(Ttl));
    if (Index == 1) return NoAnswer();
    return Echo(kIcmpSuccess, kTarget4, Index == 0 ? 30 : 0);
  }, [](TTraceResult& Result, TTraceMeasurement&) {
    Result.Reverse->Names = {{"10.0.0.1", "gw1.test"}, {"198.51.100.7", "target.example.test"}};
  });

  EXPECT_EQ(R.Others, (std::vector<std::string>{
                          Target4(),
                          Hop("t1", 1, {Answered("10.0.0.1"), Answered("10.0.0.1"), Answered("10.0.0.1")}),
                          Hop("t1", 2, {Answered("10.0.0.2"), Silent(), Answered("10.0.0.2")}),
                          Hop("t1", 3, {Answered("198.51.100.7"), Silent(), Answered("198.51.100.7")}),
                          Done()}));
  // The trace waited for the names: they all came before "done".
  EXPECT_EQ(R.Lines.back(), Done());
  std::vector<std::string> Names = {NameEvent("t1", "10.0.0.1", "gw1.test", 1),
                                    NameEvent("t1", "198.51.100.7", "target.example.test", 3)};
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(R.Names, Names);

  // Three probes made once and reused; every request to the target with the
  // hop's TTL, the fixed payload and 2 s.
  EXPECT_EQ(R.Icmp->Opened, std::vector<TAddressFamily>{TAddressFamily::afInet});
  EXPECT_EQ(R.Icmp->ProbesMade, 3u);
  ASSERT_EQ(R.Icmp->Sends.size(), 9u);
  for (std::size_t I = 0; I < R.Icmp->Sends.size(); ++I) {
    const TSendRecord& Send = R.Icmp->Sends[I];
    EXPECT_EQ(Send.Ttl, static_cast<int>(I / 3) + 1);
    EXPECT_EQ(Send.Probe, R.Icmp->Sends[I % 3].Probe);
    EXPECT_EQ(Send.Payload, "abcdefghijklmnopqrstuvwabcdefghi");
    EXPECT_EQ(Send.TimeoutMs, 2000u);
    EXPECT_EQ(std::memcmp(Send.Target.Bytes, kTarget4.Bytes, 16), 0);
  }
}

TEST(Trace, TargetAtTheFirstHopGivesOneHop) {
  const TTraceResult R =
      RunTrace(TraceRequest("target.test", 0, 1), [](int, int) { return Echo(kIcmpSuccess, kTarget4); });
  EXPECT_EQ(R.Others, (std::vector<std::string>{Target4(), Hop("t1", 1, {Answered("198.51.100.7")}), Done()}));
}

TEST(Trace, SilentHopIsReportedAndTheTraceGoesOn) {
  const TTraceResult R = RunTrace(TraceRequest("target.test", 0, 2), [](int Ttl, int) {
    if (Ttl == 1) return Echo(kIcmpTtlExpired, Router4(1));
    if (Ttl == 2) return NoAnswer();
    return Echo(kIcmpDestPortUnreachable, kTarget4);
  });
  EXPECT_EQ(R.Others, (std::vector<std::string>{Target4(),
                                                Hop("t1", 1, {Answered("10.0.0.1"), Answered("10.0.0.1")}),
                                                Hop("t1", 2, {Silent(), Silent()}),
                                                Hop("t1", 3, {Answered("198.51.100.7"), Answered("198.51.100.7")}),
                                                Done()}));
}

TEST(Trace, UnreachableReportEndsTheTraceAfterItsHop) {
  struct TCase {
    uint32_t Status;
    bool IPv6;
    const char* Flag;
  } const Cases[] = {
      {kIcmpDestNetUnreachable, false, "!N"},  {kIcmpDestHostUnreachable, false, "!H"},
      {kIcmpDestProtUnreachable, false, "!P"}, {kIcmpDestProtUnreachable, true, "!X"},
      {kIcmpDestUnreachable6, true, "!H"},     {kIcmpDestNetUnreachable, true, "!N"},
  };
  for (const TCase& Case : Cases) {
    const TResolvedAddress Router = Case.IPv6 ? V6(1) : Router4(1);
    const TResolvedAddress Blocker = Case.IPv6 ? V6(2) : Router4(2);
    const std::string RouterText = Case.IPv6 ? "2001:db8::1" : "10.0.0.1";
    const std::string BlockerText = Case.IPv6 ? "2001:db8::2" : "10.0.0.2";
    const uint32_t Expired = Case.IPv6 ? kIcmpTimeExceeded6 : kIcmpTtlExpired;
    // Hop 2: one router answer, one unreachable report, one loss.
    const TTraceResult R = RunTrace(TraceRequest(Case.IPv6 ? "2001:db8::7" : "target.test"),
                                    [&](int Ttl, int Index) {
                                      if (Ttl == 1 || Index == 0) return Echo(Expired, Router);
                                      if (Index == 1) return Echo(Case.Status, Blocker);
                                      return NoAnswer();
                                    });
    const std::string Target =
        Case.IPv6 ? TargetEvent("t1", "2001:db8::7", "2001:db8::7") : Target4();
    EXPECT_EQ(R.Others,
              (std::vector<std::string>{
                  Target, Hop("t1", 1, {Answered(RouterText), Answered(RouterText), Answered(RouterText)}),
                  Hop("t1", 2, {Answered(RouterText), Answered(BlockerText, Case.Flag), Silent()}), Done()}))
        << Case.Status << " " << Case.IPv6;
  }
}

TEST(Trace, RepliesWithoutAUsableAnswerCountAsUnanswered) {
  // Hop 1 tries every way a probe can come back empty-handed; none of them
  // ends the trace. Hop 2 reaches the target.
  const TTraceResult R = RunTrace(TraceRequest("target.test", 0, 5), [](int Ttl, int Index) {
    if (Ttl == 2) return Echo(kIcmpSuccess, kTarget4);
    TScripted Result;
    switch (Index) {
      case 0:  // a status outside the table
        return Echo(kIcmpGeneralFailure, Router4(1));
      case 1:  // a success from the unspecified address
        return Echo(kIcmpSuccess, V4(0, 0, 0, 0));
      case 2:  // could not be sent
        Result = Echo(kIcmpSuccess, kTarget4);
        Result.Start = TEchoStart::esFailed;
        return Result;
      case 3:  // completed without a reply record
        Result = Echo(kIcmpSuccess, kTarget4);
        Result.HasReply = false;
        return Result;
      default:  // completed at once with a real answer
        Result = Echo(kIcmpTtlExpired, Router4(1));
        Result.Start = TEchoStart::esCompleted;
        return Result;
    }
  });
  EXPECT_EQ(R.Others,
            (std::vector<std::string>{
                Target4(), Hop("t1", 1, {Silent(), Silent(), Silent(), Silent(), Answered("10.0.0.1")}),
                Hop("t1", 2, std::vector<THopProbe>(5, Answered("198.51.100.7"))), Done()}));
  EXPECT_EQ(R.Reverse->CallsFor("0.0.0.0"), 0);
}

TEST(Trace, EachAddressIsLookedUpOnceWithItsFirstTtl) {
  // 10.0.0.1 answers every probe of hops 1 and 2 (a router that shows up
  // twice), 10.0.0.9 only at hop 2.
  const TTraceResult R = RunTrace(TraceRequest("target.test"), [](int Ttl, int Index) {
    if (Ttl == 3) return Echo(kIcmpSuccess, kTarget4);
    return Echo(kIcmpTtlExpired, Ttl == 2 && Index == 2 ? V4(10, 0, 0, 9) : Router4(1));
  }, [](TTraceResult& Result, TTraceMeasurement&) {
    Result.Reverse->Names = {{"10.0.0.1", "gw.test"}, {"10.0.0.9", "nine.test"}};
  });
  EXPECT_EQ(R.Reverse->CallsFor("10.0.0.1"), 1);
  EXPECT_EQ(R.Reverse->CallsFor("10.0.0.9"), 1);
  EXPECT_EQ(R.Reverse->CallsFor("198.51.100.7"), 1);
  std::vector<std::string> Names = {NameEvent("t1", "10.0.0.1", "gw.test", 1),
                                    NameEvent("t1", "10.0.0.9", "nine.test", 2)};
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(R.Names, Names);
}

TEST(Trace, Ipv6LiteralIsTracedOverIpv6) {
  // A router with a zone: the text leaves it out, the lookup gets it.
  const TResolvedAddress LinkRouter = V6(1, true, 5);
  const TTraceResult R = RunTrace(TraceRequest("[2001:db8::7]:443", 0, 2), [&](int Ttl, int Index) {
    if (Ttl == 1) return Index == 0 ? Echo(kIcmpTtlExpired, LinkRouter) : Echo(kIcmpSuccess, kUnspecified6);
    return Echo(kIcmpSuccess, kTarget6);
  }, [](TTraceResult& Result, TTraceMeasurement&) { Result.Reverse->Names = {{"fe80::1", "link.test"}}; });
  EXPECT_EQ(R.Icmp->Opened, std::vector<TAddressFamily>{TAddressFamily::afInet6});
  EXPECT_EQ(R.Others, (std::vector<std::string>{
                          TargetEvent("t1", "[2001:db8::7]:443", "2001:db8::7"),
                          // "::" is no responder.
                          Hop("t1", 1, {Answered("fe80::1"), Silent()}),
                          Hop("t1", 2, {Answered("2001:db8::7"), Answered("2001:db8::7")}), Done()}));
  EXPECT_EQ(R.Names, std::vector<std::string>{NameEvent("t1", "fe80::1", "link.test", 1)});
  EXPECT_EQ(R.Reverse->Lengths, (std::vector<int32_t>{28, 28}));
  std::vector<uint32_t> Scopes = R.Reverse->Scopes;
  std::sort(Scopes.begin(), Scopes.end());
  EXPECT_EQ(Scopes, (std::vector<uint32_t>{0, 5}));
}

TEST(Trace, TargetEventEchoesTheHostAsTyped) {
  const TTraceResult R = RunTrace(TraceRequest(" x://A.b/ ", 0, 1),
                                  [](int, int) { return Echo(kIcmpSuccess, kTarget4); });
  ASSERT_FALSE(R.Others.empty());
  EXPECT_EQ(R.Others.front(), TargetEvent("t1", " x://A.b/ ", "198.51.100.7"));
}

TEST(Trace, CancelDuringAHopEndsAfterThatHop) {
  TTraceResult R = RunTrace(
      TraceRequest("target.test"), [](int Ttl, int) { return Echo(kIcmpTtlExpired, Router4(Ttl)); },
      [](TTraceResult& Result, TTraceMeasurement& Trace) {
        Result.Reverse->Names = {{"10.0.0.1", "gw1.test"}, {"10.0.0.2", "gw2.test"}};
        // Lookups hang until the trace has ended, so that any name could only
        // come after the final line.
        Result.Reverse->Gate = std::make_shared<TGate>();
        Result.Icmp->OnSend = [&Trace](int Ttl, int Index) {
          if (Ttl == 2 && Index == 1) Trace.Cancel();
        };
      });
  const std::vector<std::string> Expected = {
      Target4(), Hop("t1", 1, {Answered("10.0.0.1"), Answered("10.0.0.1"), Answered("10.0.0.1")}),
      Hop("t1", 2, {Answered("10.0.0.2"), Answered("10.0.0.2"), Answered("10.0.0.2")}),
      DoneEvent("t1", "abgebrochen")};
  EXPECT_EQ(R.Lines, Expected);

  // Both lookups were started. Once they are let go and nothing refers to
  // the fake resolver any more, every lookup has completed; none may have
  // emitted.
  EXPECT_TRUE(Eventually([&] { return R.Reverse->CallsFor("10.0.0.1") + R.Reverse->CallsFor("10.0.0.2") == 2; }));
  const std::weak_ptr<TFakeNames> Watch = R.Reverse;
  R.Reverse->Gate->Open();
  R.Reverse.reset();
  EXPECT_TRUE(Eventually([&] { return Watch.expired(); }));
  std::vector<std::string> After;
  for (const std::string& Line : R.Sink->Lines()) After.push_back(MaskRtt(Line));
  EXPECT_EQ(After, Expected);
}

TEST(Trace, FailuresBeforeTheTarget) {
  struct TCase {
    const char* Host;
    std::string Message;
  } const Cases[] = {
      {"", UiText(TextInvalidTarget)},
      {"a b.c", UiText(TextInvalidTarget)},
      {"[fe80::1", UiText(TextInvalidTarget)},
      // The message names the host as normalized. (The system resolver
      // would refuse 1.2.3.999 too, but only after asking a DNS server.)
      {" http://1.2.3.999:80/x ", UnresolvedText("1.2.3.999")},
      {"nowhere.test", UnresolvedText("nowhere.test")},
  };
  for (const TCase& Case : Cases) {
    const TTraceResult R = RunTrace(TraceRequest(Case.Host), [](int, int) { return NoAnswer(); });
    EXPECT_EQ(R.Lines, std::vector<std::string>{ErrorEvent("t1", Case.Message)}) << Case.Host;
    EXPECT_TRUE(R.Icmp->Opened.empty());
  }
  // IPv6 wanted, only IPv4 known.
  const TTraceResult R = RunTrace(TraceRequest("target.test", 0, 0, true), [](int, int) { return NoAnswer(); });
  EXPECT_EQ(R.Lines, std::vector<std::string>{ErrorEvent("t1", UnresolvedText("target.test"))});
}

TEST(Trace, IcmpUnavailableAfterTheTargetEvent) {
  const TTraceResult R = RunTrace(
      TraceRequest("target.test"), [](int, int) { return NoAnswer(); }, {}, 5);
  EXPECT_EQ(R.Lines, (std::vector<std::string>{Target4(), ErrorEvent("t1", UiText(TextIcmpUnavailable, 5LL))}));
}

// ---------------------------------------------------------------------------
// Real ICMP on loopback

// As a client's request runs: the system's resolver, ICMP service and
// reverse lookups (of the loopback address only).
void TraceLoopback(const std::string& Host, TAddressFamily Family) {
  uint32_t Error = 0;
  if (!OpenIcmpEcho(Family, Error)) GTEST_SKIP() << "no ICMP echo service here, error " << Error;
  TLineSink Sink;
  auto Trace = std::make_unique<TTraceMeasurement>(TraceRequest(Host), Sink.Proc());
  Trace->Start();
  Trace->WaitFor();
  Trace.reset();
  TTraceResult R;
  Split(R, Sink.Lines());
  EXPECT_EQ(R.Others, (std::vector<std::string>{TargetEvent("t1", Host, Host),
                                                Hop("t1", 1, std::vector<THopProbe>(3, Answered(Host))),
                                                Done()}));
  for (const std::string& Name : R.Names)
    EXPECT_EQ(Name.find("\"hostname\":\"" + Host + "\""), std::string::npos) << Name;
}

TEST(Trace, RealTraceToLoopback4) { TraceLoopback("127.0.0.1", TAddressFamily::afInet); }
TEST(Trace, RealTraceToLoopback6) { TraceLoopback("::1", TAddressFamily::afInet6); }

}  // namespace
}  // namespace ostrel
