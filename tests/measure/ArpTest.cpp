/*
 * Tests the ARP scan: parsing network texts into ranges, formatting addresses and MACs, choosing
 * local adapter addresses, and whole TArpMeasurement runs against fakes. TScan puts a TFakeIcmp, a
 * fixed neighbour table and a local-address list into TArpServices, runs one scan to its end and
 * keeps every emitted line. A shared TIcmpRecord logs each send, so tests can compare targets,
 * batch sizes, TTLs, payloads and timeouts. TFakeIcmp completes a request at once, never, or later
 * from its own thread in reversed order, which tests how the scan waits for a group.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure/Agent.Arp.h"
#include "secure/Agent.Strings.h"
#include "tests/support/LineSink.h"

namespace ostrel {
namespace {

// Parses the text as a /32, whose First is the address itself, so the result is the host-order
// value; a text that does not parse records a failure naming it.
uint32_t Ip(const std::string& Text) {
  TNetworkRange Range;
  EXPECT_EQ(ParseNetwork(Text + "/32", Range), ncOk) << Text;
  return Range.First;
}

// ---------------------------------------------------------------------------
// Network ranges and texts

TEST(ArpNetwork, ParsesRanges) {
  struct TCase {
    const char* Text;
    const char* Base;
    int32_t Prefix;
    const char* First;
    const char* Last;
  } const Cases[] = {
      {"192.168.1.77/24", "192.168.1.0", 24, "192.168.1.1", "192.168.1.254"},
      {"10.0.0.0/20", "10.0.0.0", 20, "10.0.0.1", "10.0.15.254"},
      {"10.0.0.5/31", "10.0.0.4", 31, "10.0.0.4", "10.0.0.5"},
      {"10.0.0.5/32", "10.0.0.5", 32, "10.0.0.5", "10.0.0.5"},
      {"192.168.1.0/30", "192.168.1.0", 30, "192.168.1.1", "192.168.1.2"},
      {" 192.168.1.0/24 ", "192.168.1.0", 24, "192.168.1.1", "192.168.1.254"},
      {"010.001.000.009/32", "10.1.0.9", 32, "10.1.0.9", "10.1.0.9"},
      {"255.255.255.255/31", "255.255.255.254", 31, "255.255.255.254", "255.255.255.255"},
      {"255.255.255.255/32", "255.255.255.255", 32, "255.255.255.255", "255.255.255.255"},
      {"0.0.0.0/32", "0.0.0.0", 32, "0.0.0.0", "0.0.0.0"},
      {"172.16.255.255/21", "172.16.248.0", 21, "172.16.248.1", "172.16.255.254"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TNetworkRange Range;
    ASSERT_EQ(ParseNetwork(Case.Text, Range), ncOk);
    EXPECT_EQ(Ipv4ValueToText(Range.NetworkBase), Case.Base);
    EXPECT_EQ(Range.Prefix, Case.Prefix);
    EXPECT_EQ(Ipv4ValueToText(Range.First), Case.First);
    EXPECT_EQ(Ipv4ValueToText(Range.Last), Case.Last);
  }

  // Control characters and blanks, NUL included, are trimmed at both ends.
  TNetworkRange Range;
  // The explicit length 18 lets the NUL and the blank after it reach the parser; without it the
  // literal would end at the NUL.
  ASSERT_EQ(ParseNetwork(std::string("\t\n\r\x01 10.1.2.3/24\x00\x20", 18), Range), ncOk);
  EXPECT_EQ(Ipv4ValueToText(Range.NetworkBase), "10.1.2.0");
}

TEST(ArpNetwork, RejectsInvalidAndTooLarge) {
  struct TCase {
    std::string Text;
    TNetworkCheck Check;
  } const Cases[] = {
      {"", ncInvalid},
      {"   ", ncInvalid},
      {"192.168.1.0", ncInvalid},
      {"192.168.1/24", ncInvalid},
      {"192.168.1.0/", ncInvalid},
      {"/24", ncInvalid},
      {"192.168.1.256/24", ncInvalid},
      {"1000.1.1.1/8", ncInvalid},
      {"+1.2.3.4/8", ncInvalid},
      {"-1.2.3.4/8", ncInvalid},
      {"1.2.3.4/33", ncInvalid},
      {"1.2.3.4/024", ncInvalid},
      {"1.2.3.4/+8", ncInvalid},
      {"1.2.3.4/24/1", ncInvalid},
      {"1..2.3/8", ncInvalid},
      {"1.2.3.4./24", ncInvalid},
      {"1.2.3.4.5/24", ncInvalid},
      {"0x1.2.3.4/24", ncInvalid},
      {"1.2.3.4 /24", ncInvalid},
      {"1.2.3.4/ 24", ncInvalid},
      {"1.2.3.\xd9\xa4/24", ncInvalid},  // ARABIC-INDIC DIGIT FOUR
      {std::string("1.2.3.4\x00/24", 11), ncInvalid},
      {"10.0.0.0/19", ncTooLarge},
      {"10.0.0.0/0", ncTooLarge},
      {"10.0.0.0/00", ncTooLarge},
      {"1.2.3.4/05", ncTooLarge},
      {"255.255.255.255/1", ncTooLarge},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    TNetworkRange Range;
    // 77 marks the range, so the check below shows that a rejected text writes nothing into it.
    Range.First = 77;
    EXPECT_EQ(ParseNetwork(Case.Text, Range), Case.Check);
    EXPECT_EQ(Range.First, 77u);  // untouched unless ncOk
  }
}

TEST(ArpNetwork, AddressAndMacTexts) {
  // The value's most significant byte is printed first: 0xC0A8010A gives 192, 168, 1, 10.
  EXPECT_EQ(Ipv4ValueToText(0), "0.0.0.0");
  EXPECT_EQ(Ipv4ValueToText(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(Ipv4ValueToText(0xC0A8010Au), "192.168.1.10");
  EXPECT_EQ(Ipv4ValueToText(0x0A000109u), "10.0.1.9");

  const uint8_t Short[] = {0xAB, 0x01, 0xFF};
  // Each byte becomes two lowercase hex digits, joined by colons, for any length; a length of 0
  // gives the empty text.
  EXPECT_EQ(MacToText(Short, 3), "ab:01:ff");
  const uint8_t Six[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(MacToText(Six, 6), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(MacToText(Six, 0), "");
}

TEST(ArpLocalAddresses, ChoosesAdaptersAndAddresses) {
  const std::vector<uint8_t> Mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  auto Adapter = [](const char* Name, bool Up, bool Loopback, std::vector<uint8_t> Hardware,
                    std::vector<TAdapterIpv4> Addresses) {
    TAdapter Result;
    Result.FriendlyName = Name;
    Result.Up = Up;
    Result.Loopback = Loopback;
    Result.HardwareAddress = std::move(Hardware);
    Result.Addresses = std::move(Addresses);
    return Result;
  };
  const std::vector<TAdapter> Adapters = {
      Adapter("Ethernet", true, false, Mac, {{Ip("192.168.1.20"), 24}, {Ip("169.254.10.20"), 16}, {Ip("10.9.8.7"), 8}}),
      Adapter("Down", false, false, Mac, {{Ip("192.168.2.20"), 24}}),
      Adapter("Loopback Pseudo-Interface 1", true, true, {}, {{Ip("127.0.0.1"), 8}}),
      // A tunnel has no 6-byte address and stays in, without a MAC.
      Adapter("Tunnel", true, false, {}, {{Ip("172.16.0.2"), 30}}),
      Adapter("FireWire", true, false, {1, 2, 3, 4, 5, 6, 7, 8}, {{Ip("169.253.255.255"), 16}, {Ip("169.255.0.1"), 16}}),
      Adapter("Nothing", true, false, Mac, {}),
  };
  const std::vector<TLocalAddress> Local = LocalAddressesOf(Adapters);
  struct TExpected {
    const char* Ip;
    int32_t Prefix;
    const char* Mac;
    const char* Name;
  } const Expected[] = {
      {"192.168.1.20", 24, "02:00:00:00:00:01", "Ethernet"},
      {"10.9.8.7", 8, "02:00:00:00:00:01", "Ethernet"},
      {"172.16.0.2", 30, "", "Tunnel"},
      {"169.253.255.255", 16, "", "FireWire"},
      {"169.255.0.1", 16, "", "FireWire"},
  };
  // ASSERT rather than EXPECT, so the loop never indexes Expected past its end.
  ASSERT_EQ(Local.size(), std::size(Expected));
  for (std::size_t I = 0; I < Local.size(); ++I) {
    SCOPED_TRACE(Expected[I].Ip);
    EXPECT_EQ(Local[I].Ip, Expected[I].Ip);
    EXPECT_EQ(Local[I].IpValue, Ip(Expected[I].Ip));
    EXPECT_EQ(Local[I].Prefix, Expected[I].Prefix);
    EXPECT_EQ(Local[I].Mac, Expected[I].Mac);
    EXPECT_EQ(Local[I].InterfaceName, Expected[I].Name);
  }
}

// The real adapter list: whatever the machine has, the rules hold.
TEST(ArpLocalAddresses, RealMachine) {
  // The machine is unknown, so only the rules are checked: the text matches the value, no 127/8,
  // no 169.254/16 (0xA9FE is 169 and 254), a prefix of 0 to 32, and a MAC that is empty or six
  // bytes as 17 characters ("xx" times six plus five colons).
  for (const TLocalAddress& Local : GetLocalAddresses()) {
    SCOPED_TRACE(Local.Ip);
    EXPECT_EQ(Local.Ip, Ipv4ValueToText(Local.IpValue));
    EXPECT_NE(Local.IpValue >> 24, 127u) << "loopback";
    EXPECT_NE(Local.IpValue >> 16, 0xA9FEu) << "link-local";
    EXPECT_GE(Local.Prefix, 0);
    EXPECT_LE(Local.Prefix, 32);
    EXPECT_TRUE(Local.Mac.empty() || Local.Mac.size() == 17) << Local.Mac;
    EXPECT_FALSE(Local.InterfaceName.empty());
  }
}

// ---------------------------------------------------------------------------
// The scan, with a fake ICMP service, neighbour table and address list

struct TFakeProbe : TEchoProbe {
  // Defined after TFakeIcmp, because it calls Owner->Forget and needs the full class.
  ~TFakeProbe() override;
  bool HasReply = false;
  TEchoReply Reply;
  // Manual reset: the event stays set once completed until Send resets it for the next target in
  // this slot.
  TEvent Completed{TEventReset::erManual};
  class TFakeIcmp* Owner = nullptr;
};

// What a request to one target brings back.
struct TOutcome {
  // The defaults describe a device that answers its own ping at once with success.
  TEchoStart Start = TEchoStart::esCompleted;
  bool HasReply = true;
  uint32_t Status = kIcmpSuccess;
  int64_t Responder = -1;  // the target itself when negative
  bool Late = false;       // completes a little later, from another thread
  bool Never = false;      // never completes
};

// What the scan did with the service, for the test to read after the run.
struct TIcmpRecord {
  // Batches: Collecting starts true, so the first Send opens a batch; Reply sets it true again, so
  // the first Send after any collection opens the next batch. With 254 targets and 128 slots this
  // gives {128, 126}.
  std::vector<uint32_t> Targets;
  std::vector<std::size_t> Batches;  // requests sent between two collections
  std::size_t ProbesMade = 0;
  std::vector<uint8_t> Ttls;
  std::vector<std::vector<uint8_t>> Payloads;
  std::vector<uint32_t> Timeouts;
  std::size_t EarlyCollections = 0;  // replies read before their request ended
  bool Collecting = true;
};

class TFakeIcmp : public IIcmpEcho {
public:
  TFakeIcmp(std::shared_ptr<TIcmpRecord> Record, std::function<TOutcome(uint32_t)> Answer,
            std::function<void(uint32_t)> OnSend)
      : FRecord(std::move(Record)), FAnswer(std::move(Answer)), FOnSend(std::move(OnSend)) {}

  // FStop is set under the lock and the thread is woken before the join, so the completer leaves
  // its wait and stops touching probes before the fake goes.
  ~TFakeIcmp() override {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FCompleter.joinable()) FCompleter.join();
  }

  std::unique_ptr<TEchoProbe> NewProbe(std::size_t) override {
    // Counts slots made; the /24 test expects 128, which shows the slots are reused across
    // batches.
    ++FRecord->ProbesMade;
    auto Probe = std::make_unique<TFakeProbe>();
    Probe->Owner = this;
    return Probe;
  }

  TEchoStart Send(TEchoProbe& Probe, const TResolvedAddress& Target, uint8_t Ttl, std::span<const uint8_t> Payload,
                  uint32_t TimeoutMs) override {
    auto& Fake = static_cast<TFakeProbe&>(Probe);
    // A reused slot must not keep the previous target's event or reply, so both are cleared before
    // anything else.
    Fake.Completed.Reset();
    Fake.HasReply = false;
    // Bytes[0] becomes the most significant byte, the same host order Ip() returns.
    const uint32_t Address = (uint32_t{Target.Bytes[0]} << 24) | (uint32_t{Target.Bytes[1]} << 16) |
                             (uint32_t{Target.Bytes[2]} << 8) | Target.Bytes[3];
    EXPECT_EQ(Target.Family, TAddressFamily::afInet);
    // Also opens a batch if none exists yet, so back() below always has an element.
    if (FRecord->Collecting || FRecord->Batches.empty()) FRecord->Batches.push_back(0);
    FRecord->Collecting = false;
    ++FRecord->Batches.back();
    FRecord->Targets.push_back(Address);
    FRecord->Ttls.push_back(Ttl);
    FRecord->Payloads.emplace_back(Payload.begin(), Payload.end());
    FRecord->Timeouts.push_back(TimeoutMs);
    if (FOnSend) FOnSend(Address);

    // Without an Answer every target gets the default outcome and answers.
    const TOutcome Outcome = FAnswer ? FAnswer(Address) : TOutcome{};
    TEchoReply Reply;
    Reply.Status = Outcome.Status;
    const uint32_t From = Outcome.Responder < 0 ? Address : static_cast<uint32_t>(Outcome.Responder);
    // Written most significant byte first, the reverse of the assembly above, so a negative
    // Responder echoes the target exactly.
    for (int I = 0; I < 4; ++I) Reply.Responder.Bytes[I] = static_cast<uint8_t>(From >> (24 - 8 * I));
    // Neither sets the event nor queues anything, so only the scan's own wait bound can end this
    // request.
    if (Outcome.Never) return TEchoStart::esPending;
    if (Outcome.Late) {
      std::lock_guard<std::mutex> Lock(FLock);
      // The completer thread starts with the first late request and then serves every later one
      // until the fake is destroyed.
      if (!FCompleter.joinable()) FCompleter = std::thread([this] { CompleteLater(); });
      FLate.push_back({&Fake, Reply, Outcome.HasReply});
      FWake.notify_all();
      return TEchoStart::esPending;
    }
    // On esFailed HasReply stays false, so collecting such a probe yields no reply; the event is
    // still set. A plain esPending outcome is complete already, which the scan finds when it
    // waits.
    if (Outcome.Start != TEchoStart::esFailed) {
      Fake.HasReply = Outcome.HasReply;
      Fake.Reply = Reply;
    }
    Fake.Completed.Set();
    return Outcome.Start;
  }

  bool Completed(TEchoProbe& Probe) override { return static_cast<TFakeProbe&>(Probe).Completed.IsSet(); }

  int WaitAny(TEchoProbe* const* Probes, std::size_t Count, uint32_t TimeoutMs) override {
    std::vector<TEvent*> Events;
    for (std::size_t I = 0; I < Count; ++I) Events.push_back(&static_cast<TFakeProbe*>(Probes[I])->Completed);
    return WaitForEvents(Events.data(), Events.size(), TimeoutMs);
  }

  // Collecting is set first so the next Send opens a new batch. The lock is needed because the
  // completer thread writes Reply and HasReply for late probes.
  bool Reply(TEchoProbe& Probe, TEchoReply& Reply) override {
    auto& Fake = static_cast<TFakeProbe&>(Probe);
    FRecord->Collecting = true;
    std::lock_guard<std::mutex> Lock(FLock);
    // Counts replies read while the request is still open; the tests expect none, so the scan must
    // wait for each probe before reading it.
    if (!Fake.Completed.IsSet()) ++FRecord->EarlyCollections;
    if (!Fake.HasReply) return false;
    Reply = Fake.Reply;
    return true;
  }

  // Called from the probe's destructor: it drops queued late completions for that probe, so the
  // completer never writes through a pointer to a destroyed probe.
  void Forget(TFakeProbe* Probe) {
    std::lock_guard<std::mutex> Lock(FLock);
    std::erase_if(FLate, [&](const TLate& Late) { return Late.Probe == Probe; });
  }

private:
  struct TLate {
    TFakeProbe* Probe;
    TEchoReply Reply;
    bool HasReply;
  };

  // Completes the late requests newest first, a few at a time, so that a
  // group's probes complete in an order the waiter does not expect.
  void CompleteLater() {
    // Sleeps while nothing is queued; once something is, it waits up to 2 ms (less if woken), then
    // completes at most five from the back, newest first. With 128 late requests in a group that
    // takes at least 26 rounds.
    std::unique_lock<std::mutex> Lock(FLock);
    while (!FStop) {
      if (FLate.empty()) {
        FWake.wait(Lock);
        continue;
      }
      FWake.wait_for(Lock, std::chrono::milliseconds(2));
      for (int I = 0; I < 5 && !FLate.empty(); ++I) {
        TLate Late = FLate.back();
        FLate.pop_back();
        // Reply data is written before the event is set, and under FLock, so a waiter woken by the
        // event reads the finished reply.
        Late.Probe->HasReply = Late.HasReply;
        Late.Probe->Reply = Late.Reply;
        Late.Probe->Completed.Set();
      }
    }
  }

  std::shared_ptr<TIcmpRecord> FRecord;
  std::function<TOutcome(uint32_t)> FAnswer;
  std::function<void(uint32_t)> FOnSend;
  // Guards FLate, FStop and the late writes into probes.
  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<TLate> FLate;
  bool FStop = false;
  std::thread FCompleter;
};

TFakeProbe::~TFakeProbe() {
  if (Owner) Owner->Forget(this);
}

// Builds an IPv4 row; the default interface 4 gives the alias "if4" in TScan, and the MAC length
// is the vector's size, so short and long MACs can be made.
TNeighborRow Row(const std::string& Address, std::vector<uint8_t> Mac,
                 TNeighborState State = TNeighborState::nsReachable, uint32_t Index = 4) {
  TNeighborRow Result;
  Result.Address = Ip(Address);
  Result.InterfaceIndex = Index;
  std::copy(Mac.begin(), Mac.end(), Result.PhysicalAddress);
  Result.PhysicalAddressLength = static_cast<uint32_t>(Mac.size());
  Result.State = State;
  return Result;
}

const std::vector<uint8_t> kMacA = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};

// One scan with fakes: the test sets what the system holds, runs the scan to
// its end and reads the lines and what was sent.
struct TScan {
  std::function<TOutcome(uint32_t)> Answer;
  std::function<void(uint32_t)> OnSend;
  // Passed back through OpenIcmp's Error argument; any non-zero value also makes it return no
  // service.
  uint32_t OpenError = 0;  // non-zero: the service cannot be opened
  std::vector<TNeighborRow> Rows;
  uint32_t TableError = 0;
  std::vector<TLocalAddress> Local;

  // Shared with every TFakeIcmp, so the log outlives the fake, which the scan destroys.
  std::shared_ptr<TIcmpRecord> Record = std::make_shared<TIcmpRecord>();
  int TableReads = 0;
  int Opens = 0;
  std::vector<std::string> Lines;
  // Set only while Run is inside the scan, so an OnSend callback can cancel it mid-sweep.
  TArpMeasurement* Running = nullptr;

  // Lines is never cleared, so a second Run on one TScan returns the lines of both runs. Start
  // then WaitFor runs the scan to its end before the lines are read.
  std::vector<std::string> Run(const std::string& Network, const std::string& Id = "7") {
    TArpServices Services;
    // Counts opens, so tests can show that a rejected network never reaches the ICMP service.
    Services.OpenIcmp = [this](uint32_t& Error) -> std::unique_ptr<IIcmpEcho> {
      ++Opens;
      Error = OpenError;
      if (OpenError) return nullptr;
      return std::make_unique<TFakeIcmp>(Record, Answer, OnSend);
    };
    // Hands over a copy of Rows each time and returns TableError as the read's result, with the
    // rows filled in either way.
    Services.ReadNeighbors = [this](std::vector<TNeighborRow>& Out) {
      ++TableReads;
      Out = Rows;
      return TableError;
    };
    Services.LocalAddresses = [this] { return Local; };
    // Maps interface index 4 to "if4", which Entry expects.
    Services.Alias = [](const TNeighborRow& R) { return "if" + std::to_string(R.InterfaceIndex); };

    std::mutex Lock;
    TAgentRequest Request;
    Request.Id = Id;
    Request.Cmd = "arp";
    Request.Network = Network;
    // Lines are guarded by a mutex, because nothing here rules out the scan emitting from another
    // thread.
    TArpMeasurement Scan(Request, MakeEmitProc([&](const std::string& Line) {
                           std::lock_guard<std::mutex> Guard(Lock);
                           Lines.push_back(Line);
                         }),
                         std::move(Services));
    Running = &Scan;
    Scan.Start();
    Scan.WaitFor();
    Running = nullptr;
    return Lines;
  }
};

const std::string kDone = R"({"event":"done","id":"7"})";

// Members are written in the order ip, mac, interface, responds, without escaping, so test texts
// must need none; an empty interface leaves that member out.
std::string Entry(const std::string& Address, const std::string& Mac, const std::string& Interface, bool Responds) {
  std::string Text = R"({"ip":")" + Address + R"(","mac":")" + Mac + '"';
  if (!Interface.empty()) Text += R"(,"interface":")" + Interface + '"';
  return Text + R"(,"responds":)" + (Responds ? "true" : "false") + "}";
}

std::string ArpLine(const std::vector<std::string>& Entries) {
  // Fixed to id "7", the default Id of Run.
  std::string Line = R"({"event":"arp","id":"7","entries":[)";
  for (std::size_t I = 0; I < Entries.size(); ++I) Line += (I ? "," : "") + Entries[I];
  return Line + "]}";
}

TEST(ArpScan, SweepsA24InTwoBatchesOfTheRightRequests) {
  TScan Scan;
  // From .77/24 the sweep runs from .1 to .254: 254 targets in batches of 128 and 126. With no
  // rows and no local addresses the arp event is empty.
  EXPECT_EQ(Scan.Run("192.168.1.77/24"), (std::vector<std::string>{ArpLine({}), kDone}));
  const TIcmpRecord& R = *Scan.Record;

  ASSERT_EQ(R.Targets.size(), 254u);
  for (std::size_t I = 0; I < R.Targets.size(); ++I) EXPECT_EQ(R.Targets[I], Ip("192.168.1.1") + I);
  EXPECT_EQ(R.Batches, (std::vector<std::size_t>{128, 126}));
  // 128 slots, made once and reused.
  EXPECT_EQ(R.ProbesMade, 128u);
  // Each request carries 16 bytes of 'L', TTL 0 and an 800 ms timeout.
  const std::vector<uint8_t> Payload(16, 'L');
  for (std::size_t I = 0; I < R.Targets.size(); ++I) {
    EXPECT_EQ(R.Ttls[I], 0) << I;  // the system's default
    EXPECT_EQ(R.Payloads[I], Payload) << I;
    EXPECT_EQ(R.Timeouts[I], 800u) << I;
  }
  EXPECT_EQ(R.EarlyCollections, 0u);
  // The table is read once, after the sweep.
  EXPECT_EQ(Scan.TableReads, 1);
}

TEST(ArpScan, SmallNetworksPingExactlyTheirRange) {
  struct TCase {
    const char* Network;
    std::vector<const char*> Targets;
  } const Cases[] = {
      {"10.0.0.5/32", {"10.0.0.5"}},
      {"10.0.0.5/31", {"10.0.0.4", "10.0.0.5"}},
      {"192.168.1.0/30", {"192.168.1.1", "192.168.1.2"}},
      // The last address there is ends the sweep without wrapping round.
      {"255.255.255.255/32", {"255.255.255.255"}},
      {"255.255.255.254/31", {"255.255.255.254", "255.255.255.255"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Network);
    TScan Scan;
    EXPECT_EQ(Scan.Run(Case.Network), (std::vector<std::string>{ArpLine({}), kDone}));
    std::vector<uint32_t> Expected;
    for (const char* Target : Case.Targets) Expected.push_back(Ip(Target));
    EXPECT_EQ(Scan.Record->Targets, Expected);
    EXPECT_EQ(Scan.Record->Batches.size(), 1u);
  }
}

TEST(ArpScan, A20TakesThirtyTwoBatches) {
  TScan Scan;
  Scan.Run("10.0.0.0/20");
  const TIcmpRecord& R = *Scan.Record;
  // A /20 has 4096 addresses, less network and broadcast gives 4094; 4094 / 128 rounds up to 32
  // batches, the last holding 4094 - 31 * 128 = 126.
  ASSERT_EQ(R.Targets.size(), 4094u);
  EXPECT_EQ(R.Targets.front(), Ip("10.0.0.1"));
  EXPECT_EQ(R.Targets.back(), Ip("10.0.15.254"));
  ASSERT_EQ(R.Batches.size(), 32u);
  EXPECT_EQ(R.Batches.back(), 4094u - 31 * 128);
}

// Responds needs a success status from the target itself, however the request started or however
// late it completed; another responder, an error status, no reply or a failed start all give
// false.
TEST(ArpScan, RespondsOnlyForTheTargetsOwnEchoReply) {
  // One device per address, each answering its ping differently.
  struct TCase {
    const char* Address;
    TOutcome Outcome;
    bool Responds;
  } const Cases[] = {
      {"192.168.1.1", {}, true},
      {"192.168.1.2", {.Responder = 0xC0A80163}, false},  // a reply from another node
      {"192.168.1.3", {.Status = kIcmpDestHostUnreachable}, false},
      {"192.168.1.4", {.Status = kIcmpTimedOut}, false},
      {"192.168.1.5", {.HasReply = false}, false},
      {"192.168.1.6", {.Start = TEchoStart::esFailed}, false},
      {"192.168.1.7", {.Start = TEchoStart::esPending}, true},
      {"192.168.1.8", {.Status = kIcmpTtlExpired}, false},
      {"192.168.1.9", {.Late = true}, true},
      {"192.168.1.10", {.Status = kIcmpDestHostUnreachable, .Late = true}, false},
  };
  TScan Scan;
  // Unlisted addresses get no reply and have no row, so they stay out of the list.
  Scan.Answer = [&](uint32_t Target) {
    for (const TCase& Case : Cases)
      if (Ip(Case.Address) == Target) return Case.Outcome;
    return TOutcome{.HasReply = false};
  };
  std::vector<std::string> Expected;
  for (const TCase& Case : Cases) {
    Scan.Rows.push_back(Row(Case.Address, kMacA));
    Expected.push_back(Entry(Case.Address, "00:1a:2b:3c:4d:5e", "if4", Case.Responds));
  }
  // A device that answers but has no row is not this PC: not reported.
  EXPECT_EQ(Scan.Run("192.168.1.0/24"), (std::vector<std::string>{ArpLine(Expected), kDone}));
}

TEST(ArpScan, RepliesThatCompleteLateInAnyOrderAreAllCollected) {
  TScan Scan;
  // Every request completes late, from the completer thread, newest first, so each group finishes
  // out of order.
  Scan.Answer = [](uint32_t) { return TOutcome{.Late = true}; };
  for (int I = 1; I <= 254; ++I) Scan.Rows.push_back(Row("10.1.1." + std::to_string(I), kMacB));
  const std::vector<std::string> Lines = Scan.Run("10.1.1.0/24");
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Scan.Record->EarlyCollections, 0u);
  EXPECT_EQ(Scan.Record->Batches, (std::vector<std::size_t>{128, 126}));
  std::size_t Responding = 0;
  // ++At moves past each match, so one hit is never counted twice.
  for (std::size_t At = 0; (At = Lines[0].find("\"responds\":true", At)) != std::string::npos; ++At) ++Responding;
  EXPECT_EQ(Responding, 254u);
  EXPECT_EQ(Lines[0].find("\"responds\":false"), std::string::npos);
}

// A request that never completes holds its group only up to the wait's
// bound; then it counts as unanswered and the scan goes on.
TEST(ArpScan, ARequestThatNeverEndsCountsAsUnanswered) {
  TScan Scan;
  // Only .1 never completes. Both hosts of the /30 share one batch, and .2 is still reported as
  // responding.
  Scan.Answer = [](uint32_t Target) { return TOutcome{.Never = Target == Ip("10.0.0.1")}; };
  Scan.Rows = {Row("10.0.0.1", kMacA), Row("10.0.0.2", kMacB)};
  EXPECT_EQ(Scan.Run("10.0.0.0/30"),
            (std::vector<std::string>{
                ArpLine({Entry("10.0.0.1", "00:1a:2b:3c:4d:5e", "if4", false),
                         Entry("10.0.0.2", "02:00:00:00:00:0b", "if4", true)}),
                kDone}));
}

TEST(ArpScan, KeepsOnlyUsableRowsInsideTheRange) {
  // Copied from a valid row and only the family changed, so IPv4-only filtering is the sole reason
  // it is dropped.
  TNeighborRow Ipv6 = Row("192.168.1.30", kMacA);
  Ipv6.Family = TAddressFamily::afInet6;
  struct TCase {
    const char* Why;
    TNeighborRow Row;
    bool Kept;
  } const Cases[] = {
      {"reachable", Row("192.168.1.11", kMacA, TNeighborState::nsReachable), true},
      {"stale", Row("192.168.1.12", kMacA, TNeighborState::nsStale), true},
      {"delay", Row("192.168.1.13", kMacA, TNeighborState::nsDelay), true},
      {"probe", Row("192.168.1.14", kMacA, TNeighborState::nsProbe), true},
      {"permanent", Row("192.168.1.15", kMacA, TNeighborState::nsPermanent), true},
      {"unreachable", Row("192.168.1.16", kMacA, TNeighborState::nsUnreachable), false},
      {"incomplete", Row("192.168.1.17", kMacA, TNeighborState::nsIncomplete), false},
      {"broadcast MAC", Row("192.168.1.18", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), false},
      {"zero MAC", Row("192.168.1.19", {0, 0, 0, 0, 0, 0}), false},
      {"multicast MAC", Row("192.168.1.20", {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb}), false},
      {"multicast, other group", Row("192.168.1.21", {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa}), false},
      {"other multicast prefix", Row("192.168.1.22", {0x01, 0x00, 0x5f, 0x00, 0x00, 0x01}), true},
      {"almost broadcast", Row("192.168.1.23", {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}), true},
      {"network address", Row("192.168.1.0", kMacA), false},
      {"broadcast address", Row("192.168.1.255", kMacA), false},
      {"other network", Row("192.168.2.11", kMacA), false},
      {"short MAC", Row("192.168.1.24", {0x00, 0x1a, 0x2b, 0x3c, 0x4d}), false},
      {"long MAC", Row("192.168.1.25", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}), false},
      {"no MAC", Row("192.168.1.26", {}), false},
      {"IPv6 row", Ipv6, false},
  };
  TScan Scan;
  // No device answers, so every kept row responds false and only the table filtering decides the
  // list.
  Scan.Answer = [](uint32_t) { return TOutcome{.HasReply = false}; };
  std::vector<std::string> Expected;
  for (const TCase& Case : Cases) {
    Scan.Rows.push_back(Case.Row);
    if (Case.Kept)
      Expected.push_back(Entry(Ipv4ValueToText(Case.Row.Address),
                               MacToText(Case.Row.PhysicalAddress, Case.Row.PhysicalAddressLength), "if4", false));
  }
  const std::vector<std::string> Lines = Scan.Run("192.168.1.0/24");
  ASSERT_EQ(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], ArpLine(Expected));
  for (const TCase& Case : Cases) {
    if (!Case.Kept) {
      // The address is searched with quotes round it, so .1 cannot match inside .11 and the like.
      EXPECT_EQ(Lines[0].find('"' + Ipv4ValueToText(Case.Row.Address) + '"'), std::string::npos) << Case.Why;
    }
  }
}

TEST(ArpScan, FirstRowOfAnAddressWinsAndOrderIsNumeric) {
  TScan Scan;
  Scan.Answer = [](uint32_t Target) { return TOutcome{.HasReply = Target == Ip("192.168.1.9")}; };
  // The first row of an address wins even when a later one is reachable, and the output is sorted
  // by value (.2, .9, .10, .100), not as text, which would put .10 and .100 before .2.
  Scan.Rows = {
      Row("192.168.1.10", kMacA, TNeighborState::nsStale, 7),
      Row("192.168.1.9", kMacB, TNeighborState::nsReachable, 3),
      // The same addresses again, from other interfaces: ignored.
      Row("192.168.1.10", kMacB, TNeighborState::nsReachable, 8),
      Row("192.168.1.9", kMacA, TNeighborState::nsReachable, 9),
      Row("192.168.1.100", kMacA, TNeighborState::nsReachable, 3),
      Row("192.168.1.2", kMacA, TNeighborState::nsReachable, 3),
  };
  EXPECT_EQ(Scan.Run("192.168.1.0/24"),
            (std::vector<std::string>{ArpLine({
                                          Entry("192.168.1.2", "00:1a:2b:3c:4d:5e", "if3", false),
                                          Entry("192.168.1.9", "02:00:00:00:00:0b", "if3", true),
                                          Entry("192.168.1.10", "00:1a:2b:3c:4d:5e", "if7", false),
                                          Entry("192.168.1.100", "00:1a:2b:3c:4d:5e", "if3", false),
                                      }),
                                      kDone}));
}

TEST(ArpScan, AddsOwnAddressesOfTheNetwork) {
  auto Local = [](const char* Address, const char* Mac, const char* Name) {
    // Every local address gets prefix 24.
    return TLocalAddress{Address, Ip(Address), 24, Mac, Name};
  };
  TScan Scan;
  // Only this PC's own address answers.
  Scan.Answer = [](uint32_t Target) { return TOutcome{.HasReply = Target == Ip("192.168.1.50")}; };
  Scan.Rows = {Row("192.168.1.60", kMacA, TNeighborState::nsReachable, 2)};
  Scan.Local = {
      Local("192.168.1.50", "02:00:00:00:00:50", "Ethernet 2"),
      // Network and broadcast addresses are not pinged but still belong.
      Local("192.168.1.0", "02:00:00:00:00:51", "Odd"),
      Local("192.168.1.255", "02:00:00:00:00:52", "Odder"),
      Local("192.168.2.50", "02:00:00:00:00:53", "Other network"),
      Local("192.168.1.51", "", "Tunnel without MAC"),
      // An address the table already holds keeps the table's row.
      Local("192.168.1.60", "02:00:00:00:00:54", "WLAN"),
      // The first of two adapters with one address wins.
      Local("192.168.1.50", "02:00:00:00:00:55", "Second"),
  };
  EXPECT_EQ(Scan.Run("192.168.1.0/24"),
            (std::vector<std::string>{ArpLine({
                                          Entry("192.168.1.0", "02:00:00:00:00:51", "Odd", false),
                                          Entry("192.168.1.50", "02:00:00:00:00:50", "Ethernet 2", true),
                                          Entry("192.168.1.60", "00:1a:2b:3c:4d:5e", "if2", false),
                                          Entry("192.168.1.255", "02:00:00:00:00:52", "Odder", false),
                                      }),
                                      kDone}));
}

TEST(ArpScan, EntryWithoutInterfaceNameLeavesTheMemberOut) {
  TScan Scan;
  // The default outcome answers the single pinged address, so it responds true, and its empty name
  // leaves the interface member out.
  Scan.Local = {TLocalAddress{"10.0.0.5", Ip("10.0.0.5"), 32, "02:00:00:00:00:05", ""}};
  EXPECT_EQ(Scan.Run("10.0.0.5/32"),
            (std::vector<std::string>{ArpLine({Entry("10.0.0.5", "02:00:00:00:00:05", "", true)}), kDone}));
}

TEST(ArpScan, CancelDuringTheSweepSendsNoArpEvent) {
  struct TCase {
    const char* Network;
    // Cancel is called from inside Send; the batch already started is still sent in full: 128 for
    // a cancel at .5, all 254 for one at .130.
    uint32_t CancelAt;  // cancelled while this address is sent
    std::size_t Sent;   // the batch that has started is completed
  } const Cases[] = {
      {"192.168.1.0/24", Ip("192.168.1.5"), 128},
      {"192.168.1.0/24", Ip("192.168.1.130"), 254},  // in the last batch: the check after the sweep
      {"10.0.0.5/32", Ip("10.0.0.5"), 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Network);
    TScan Scan;
    Scan.Rows = {Row("192.168.1.5", kMacA), Row("10.0.0.5", kMacA)};
    Scan.OnSend = [&](uint32_t Target) {
      if (Target == Case.CancelAt) Scan.Running->Cancel();
    };
    // Only a done line with a message comes out: no arp event, and the table is never read.
    EXPECT_EQ(Scan.Run(Case.Network), (std::vector<std::string>{R"({"event":"done","id":"7","message":"abgebrochen"})"}));
    EXPECT_EQ(Scan.Record->Targets.size(), Case.Sent);
    EXPECT_EQ(Scan.TableReads, 0);
  }
}

TEST(ArpScan, FailuresBecomeErrorEvents) {
  auto ErrorLine = [](const std::string& Message) { return R"({"event":"error","id":"7","message":")" + Message + "\"}"; };
  {
    SCOPED_TRACE("neighbour table");
    TScan Scan;
    Scan.Rows = {Row("192.168.1.5", kMacA)};
    Scan.TableError = 1234;
    // A table error gives a single error line carrying the code, with no done line after it.
    EXPECT_EQ(Scan.Run("192.168.1.0/24"),
              (std::vector<std::string>{ErrorLine(UiText(TextArpTableFailed, 1234LL))}));
    EXPECT_NE(UiText(TextArpTableFailed, 1234LL).find("1234"), std::string::npos);
  }
  {
    SCOPED_TRACE("ICMP service");
    TScan Scan;
    Scan.OpenError = 50;
    EXPECT_EQ(Scan.Run("192.168.1.0/24"), (std::vector<std::string>{ErrorLine(UiText(TextIcmpUnavailable, 50LL))}));
    // When the service cannot be opened, nothing is sent and the table is never read.
    EXPECT_EQ(Scan.TableReads, 0);
  }
  struct TCase {
    const char* Network;
    TTextKey Text;
  } const Cases[] = {
      {"", TextInvalidNetwork},
      {"192.168.1.0", TextInvalidNetwork},
      {"192.168.1.0/33", TextInvalidNetwork},
      {"10.0.0.0/19", TextNetworkTooLarge},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Network);
    TScan Scan;
    EXPECT_EQ(Scan.Run(Case.Network), (std::vector<std::string>{ErrorLine(UiText(Case.Text))}));
    // A network that does not parse, or is too large, is rejected before the ICMP service is
    // opened.
    EXPECT_EQ(Scan.Opens, 0);  // nothing is pinged
    EXPECT_EQ(Scan.TableReads, 0);
  }
}

// The request's own constructor, with the system's services, on loopback
// only: the loopback is never reported, so the list is empty, unless this
// system gives no ICMP at all.
TEST(ArpScan, SystemServicesOnLoopback) {
  TAgentRequest Request;
  Request.Id = "7";
  Request.Cmd = "arp";
  Request.Network = "127.0.0.1/32";
  TLineSink Sink;
  {
    TArpMeasurement Scan(Request, Sink.Proc());
    Scan.Start();
    Scan.WaitFor();
  }
  const std::vector<std::string> Lines = Sink.Lines();
  ASSERT_FALSE(Lines.empty());
  if (Lines[0].rfind(R"({"event":"error")", 0) == 0) {
    // The real error code is unknown, so only the first ten bytes of the message are compared.
    const std::string Prefix = UiText(TextIcmpUnavailable, 0LL).substr(0, 10);
    EXPECT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find(Prefix), std::string::npos) << Lines[0];
  } else {
    EXPECT_EQ(Lines, (std::vector<std::string>{ArpLine({}), kDone}));
  }
}

}  // namespace
}  // namespace ostrel
