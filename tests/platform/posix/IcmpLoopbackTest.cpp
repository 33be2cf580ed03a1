// The Linux ICMP service on the host's own loopback, with whichever socket
// kind the system permits: many requests to different addresses in flight
// at once, each answer in its own probe. Skipped where this user may send
// no ICMP.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Platform.Event.h"
#include "platform/Platform.Icmp.h"
#include "tests/support/IcmpAllowed.h"

namespace ostrel {
namespace {

using IcmpLoopback = TIcmpAllowedTest;

constexpr uint32_t kCompletionBoundMs = 15000;

TResolvedAddress Loopback4(uint8_t Third, uint8_t Fourth) {
  TResolvedAddress Address;
  Address.Family = TAddressFamily::afInet;
  Address.Bytes[0] = 127;
  Address.Bytes[2] = Third;
  Address.Bytes[3] = Fourth;
  return Address;
}

// The kernel answers every address of 127.0.0.0/8 from that address, so a
// reply in the wrong probe shows as a wrong responder.
TEST_F(IcmpLoopback, ConcurrentRequestsEachGetTheirOwnAnswer) {
  uint32_t Error = 0;
  auto Echo = OpenIcmpEcho(TAddressFamily::afInet, Error);
  ASSERT_TRUE(Echo) << "error " << Error;
  constexpr int kCount = 128;
  const std::vector<uint8_t> Payload(16, 0x4C);
  std::vector<std::unique_ptr<TEchoProbe>> Probes;
  for (int I = 0; I < kCount; ++I) Probes.push_back(Echo->NewProbe(256));
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    // Each round shifts the addresses, so that a probe's previous answer
    // cannot pass for its new one.
    auto Target = [Round](int I) { return Loopback4(1, static_cast<uint8_t>(1 + (I + Round * 7) % 250)); };
    for (int I = 0; I < kCount; ++I)
      ASSERT_EQ(Echo->Send(*Probes[I], Target(I), Round == 1 ? 1 : 0, Payload, 2000), TEchoStart::esPending);
    for (int I = 0; I < kCount; ++I) {
      SCOPED_TRACE(I);
      TEchoProbe* const Probe[] = {Probes[I].get()};
      ASSERT_EQ(Echo->WaitAny(Probe, 1, kCompletionBoundMs), 0);
      TEchoReply Reply;
      ASSERT_TRUE(Echo->Reply(*Probes[I], Reply));
      EXPECT_EQ(Reply.Status, kIcmpSuccess);
      EXPECT_EQ(Reply.Responder.Bytes[3], Target(I).Bytes[3]);
      EXPECT_EQ(Reply.Responder.Bytes[2], 1);
    }
  }
}

// The descriptors this process holds open.
int OpenDescriptors() {
  int Count = 0;
  if (DIR* Folder = opendir("/proc/self/fd")) {
    while (const dirent* Entry = readdir(Folder))
      if (Entry->d_name[0] != '.') ++Count;
    closedir(Folder);
  }
  return Count;
}

// An ARP sweep has 128 probes; 32 clients may sweep at once. What a service
// costs in descriptors must not grow with its probes.
TEST_F(IcmpLoopback, ProbesCostNoDescriptors) {
  const int Before = OpenDescriptors();
  uint32_t Error = 0;
  auto Echo = OpenIcmpEcho(TAddressFamily::afInet, Error);
  ASSERT_TRUE(Echo) << "error " << Error;
  const int WithService = OpenDescriptors();
  EXPECT_LE(WithService - Before, 3);  // the socket, the thread's wake-up, the completions
  std::vector<std::unique_ptr<TEchoProbe>> Probes;
  for (int I = 0; I < 128; ++I) Probes.push_back(Echo->NewProbe(256));
  EXPECT_EQ(OpenDescriptors(), WithService);
}

}  // namespace
}  // namespace ostrel
