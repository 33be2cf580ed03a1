// The ICMP echo service against the real system, on loopback only: echoes
// with every kind of TTL, many requests in flight at once, requests that
// cannot go out, and service and probes ending in either order while
// requests are still in flight. Skipped where this user may send no ICMP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Platform.Event.h"
#include "platform/Platform.Icmp.h"
#include "tests/support/IcmpAllowed.h"

namespace ostrel {
namespace {

using IcmpEcho = TIcmpAllowedTest;

// Far beyond the 2000 ms request time-out: only a lost completion hits it.
constexpr uint32_t kCompletionBoundMs = 15000;

TResolvedAddress Ipv4(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  TResolvedAddress Address;
  Address.Family = TAddressFamily::afInet;
  Address.Bytes[0] = A;
  Address.Bytes[1] = B;
  Address.Bytes[2] = C;
  Address.Bytes[3] = D;
  return Address;
}

TResolvedAddress Ipv6Loopback() {
  TResolvedAddress Address;
  Address.Family = TAddressFamily::afInet6;
  Address.Bytes[15] = 1;
  return Address;
}

// The payloads the trace and the sweep send.
std::vector<uint8_t> TracePayload() {
  std::vector<uint8_t> Payload(32);
  for (std::size_t I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<uint8_t>('a' + I % 23);
  return Payload;
}
const std::vector<uint8_t> kSweepPayload(16, 0x4C);

std::unique_ptr<IIcmpEcho> Open(TAddressFamily Family) {
  uint32_t Error = 0;
  auto Echo = OpenIcmpEcho(Family, Error);
  EXPECT_TRUE(Echo) << "OpenIcmpEcho failed with " << Error;
  return Echo;
}

bool Completes(IIcmpEcho& Echo, TEchoProbe& Probe) {
  TEchoProbe* const Probes[] = {&Probe};
  return Echo.WaitAny(Probes, 1, kCompletionBoundMs) == 0 && Echo.Completed(Probe);
}

bool SameAddress(const TResolvedAddress& A, const TResolvedAddress& B) {
  const std::size_t Size = A.Family == TAddressFamily::afInet ? 4 : 16;
  return A.Family == B.Family && std::equal(A.Bytes, A.Bytes + Size, B.Bytes);
}

// One request on a reused probe, answered by the target itself.
void ExpectEcho(IIcmpEcho& Echo, TEchoProbe& Probe, const TResolvedAddress& Target, uint8_t Ttl,
                const std::vector<uint8_t>& Payload) {
  const TEchoStart Start = Echo.Send(Probe, Target, Ttl, Payload, 2000);
  ASSERT_NE(Start, TEchoStart::esFailed);
  ASSERT_TRUE(Completes(Echo, Probe));
  TEchoReply Reply;
  ASSERT_TRUE(Echo.Reply(Probe, Reply));
  EXPECT_EQ(Reply.Status, kIcmpSuccess);
  EXPECT_TRUE(SameAddress(Reply.Responder, Target));
}

// Loopback has no hop in between, so even TTL 1 reaches the target; 0 is
// the sweep's "system default", the others the trace's option record.
TEST_F(IcmpEcho, LoopbackAnswersWhateverTheTtl) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  auto Probe = Echo->NewProbe(1024);
  for (const int Ttl : {0, 1, 2, 64, 255, 1, 0}) {
    SCOPED_TRACE(Ttl);
    ExpectEcho(*Echo, *Probe, Ipv4(127, 0, 0, 1), static_cast<uint8_t>(Ttl), TracePayload());
  }
}

TEST_F(IcmpEcho, EmptyPayloadIsEchoedToo) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  auto Probe = Echo->NewProbe(256);
  ExpectEcho(*Echo, *Probe, Ipv4(127, 0, 0, 1), 0, {});
}

// A batch of the sweep: 128 requests in flight at once, twice over with the
// same probes. (Only 127.0.0.1: under Wine the probes leave from the
// wineserver's namespace, so nothing else is a safe target. The Linux tests
// send to 128 different loopback addresses.)
TEST_F(IcmpEcho, ConcurrentRequestsAllComplete) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  constexpr int kCount = 128;
  std::vector<std::unique_ptr<TEchoProbe>> Probes;
  for (int I = 0; I < kCount; ++I) Probes.push_back(Echo->NewProbe(256));
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round);
    for (int I = 0; I < kCount; ++I)
      ASSERT_NE(Echo->Send(*Probes[I], Ipv4(127, 0, 0, 1), 0, kSweepPayload, 2000), TEchoStart::esFailed);
    for (int I = 0; I < kCount; ++I) {
      SCOPED_TRACE(I);
      ASSERT_TRUE(Completes(*Echo, *Probes[I]));
      TEchoReply Reply;
      ASSERT_TRUE(Echo->Reply(*Probes[I], Reply));
      EXPECT_EQ(Reply.Status, kIcmpSuccess);
      EXPECT_TRUE(SameAddress(Reply.Responder, Ipv4(127, 0, 0, 1)));
    }
  }
}

// A target of the other family cannot be sent to: the probe ends at once,
// unanswered, and the service goes on working.
TEST_F(IcmpEcho, TargetOfTheOtherFamilyFailsAtOnce) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  auto Probe = Echo->NewProbe(256);
  EXPECT_EQ(Echo->Send(*Probe, Ipv6Loopback(), 0, kSweepPayload, 2000), TEchoStart::esFailed);
  EXPECT_TRUE(Echo->Completed(*Probe));
  TEchoReply Reply;
  EXPECT_FALSE(Echo->Reply(*Probe, Reply));
  EXPECT_EQ(Reply.Status, kIcmpGeneralFailure);
  ExpectEcho(*Echo, *Probe, Ipv4(127, 0, 0, 1), 0, kSweepPayload);
}

// The measurements close the service and the probes in either order, also
// when a wait has given up on requests still in flight (the sanitizer builds
// see what a probe would still touch of a service that is gone).
TEST_F(IcmpEcho, ServiceClosedBeforeItsProbesInFlight) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  std::vector<std::unique_ptr<TEchoProbe>> Probes;
  for (int I = 0; I < 16; ++I) {
    Probes.push_back(Echo->NewProbe(256));
    ASSERT_NE(Echo->Send(*Probes.back(), Ipv4(127, 0, 0, 1), 0, kSweepPayload, 2000), TEchoStart::esFailed);
  }
  Echo.reset();
  Probes.clear();
  // A new service works as before.
  Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  auto Probe = Echo->NewProbe(256);
  ExpectEcho(*Echo, *Probe, Ipv4(127, 0, 0, 1), 0, kSweepPayload);
}

// A wait over several probes names the first completed one in the given
// order, counts one completed before the wait at once, and runs out when
// none completes.
TEST_F(IcmpEcho, WaitAnyNamesACompletedProbe) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  auto Sent = Echo->NewProbe(256);
  auto Idle = Echo->NewProbe(256);
  EXPECT_FALSE(Echo->Completed(*Idle));
  TEchoProbe* const None[] = {Idle.get()};
  EXPECT_EQ(Echo->WaitAny(None, 1, 50), kWaitTimeout);
  ASSERT_NE(Echo->Send(*Sent, Ipv4(127, 0, 0, 1), 0, kSweepPayload, 2000), TEchoStart::esFailed);
  TEchoProbe* const Both[] = {Idle.get(), Sent.get()};
  EXPECT_EQ(Echo->WaitAny(Both, 2, kCompletionBoundMs), 1);
  EXPECT_EQ(Echo->WaitAny(Both, 2, 0), 1);  // it stays completed
  EXPECT_EQ(Echo->WaitAny(Both, 0, 0), kWaitFailed);
}

TEST_F(IcmpEcho, ProbesClosedInFlightLeaveTheServiceWorking) {
  auto Echo = Open(TAddressFamily::afInet);
  ASSERT_TRUE(Echo);
  for (int I = 0; I < 16; ++I) {
    auto Probe = Echo->NewProbe(256);
    ASSERT_NE(Echo->Send(*Probe, Ipv4(127, 0, 0, 1), 0, kSweepPayload, 2000), TEchoStart::esFailed);
  }
  auto Probe = Echo->NewProbe(256);
  ExpectEcho(*Echo, *Probe, Ipv4(127, 0, 0, 1), 0, kSweepPayload);
}

// Where ICMPv6 is not available (Wine's Icmp6CreateFile), opening says why
// with the system's code, which the trace shows to the user.
TEST_F(IcmpEcho, Ipv6LoopbackAnswersOrOpeningSaysWhy) {
  uint32_t Error = 0;
  auto Echo = OpenIcmpEcho(TAddressFamily::afInet6, Error);
  if (!Echo) {
    EXPECT_NE(Error, 0u);
    GTEST_SKIP() << "no ICMPv6 echo here: error " << Error;
  }
  auto Probe = Echo->NewProbe(1024);
  for (const int Ttl : {0, 1, 64}) {
    SCOPED_TRACE(Ttl);
    ExpectEcho(*Echo, *Probe, Ipv6Loopback(), static_cast<uint8_t>(Ttl), TracePayload());
  }
}

}  // namespace
}  // namespace ostrel
