// Fuzz target for the Linux ICMP service's parsers: whatever a socket or its
// error queue hands over, as both families and both socket kinds.
//
// Properties checked:
// - no parser reads outside its bytes (the sanitizers watch);
// - an answer's status is 0 for an echo reply, else one the status table
//   gives for some error type and code of the family;
// - an echo reply answer names the identifier and sequence at bytes 4..7 of
//   the ICMP message;
// - the bytes behind a skipped IPv4 header lie inside the packet;
// - an echo request built from the input and quoted behind a header of its
//   family gives back its identifier and sequence, and an IPv4 one sums to
//   a zero checksum.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "platform/posix/Platform.IcmpParse.h"

namespace {

using namespace ostrel;

void Check(bool Condition, const char* What) {
  if (!Condition) {
    std::fprintf(stderr, "fuzz_icmp: %s\n", What);
    std::abort();
  }
}

// Every status the table gives for the family, and success.
std::set<uint32_t> KnownStatuses(TAddressFamily Family) {
  std::set<uint32_t> Known = {kIcmpSuccess};
  for (int Type = 0; Type < 256; ++Type)
    for (int Code = 0; Code < 256; ++Code)
      if (const auto Status = IcmpErrorStatus(Family, static_cast<uint8_t>(Type), static_cast<uint8_t>(Code)))
        Known.insert(*Status);
  return Known;
}

bool IsKnownStatus(TAddressFamily Family, uint32_t Status) {
  static const std::set<uint32_t> Four = KnownStatuses(TAddressFamily::afInet);
  static const std::set<uint32_t> Six = KnownStatuses(TAddressFamily::afInet6);
  return (Family == TAddressFamily::afInet6 ? Six : Four).contains(Status);
}

void CheckDatagram(TAddressFamily Family, bool WithIpHeader, std::span<const uint8_t> Bytes) {
  const auto Answer = ParseIcmpDatagram(Family, WithIpHeader, Bytes);
  if (!Answer) return;
  Check(IsKnownStatus(Family, Answer->Status), "datagram status outside the table");
  if (Answer->Status != kIcmpSuccess) return;
  std::span<const uint8_t> Message = Bytes;
  if (WithIpHeader) {
    const auto Payload = SkipIpv4Header(Bytes);
    Check(Payload.has_value(), "echo reply without the header it was parsed behind");
    Message = *Payload;
  }
  Check(Message.size() >= 8 && Answer->Identifier == (Message[4] << 8 | Message[5]) &&
            Answer->Sequence == (Message[6] << 8 | Message[7]),
        "echo reply identifier or sequence from the wrong place");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::span<const uint8_t> Bytes(Data, Size);

  for (const TAddressFamily Family : {TAddressFamily::afInet, TAddressFamily::afInet6}) {
    CheckDatagram(Family, false, Bytes);
    CheckDatagram(Family, true, Bytes);
    // An error-queue record: the first byte says where the control data
    // ends and the original datagram begins.
    if (!Bytes.empty()) {
      const std::size_t Split = Bytes[0] < Size ? Bytes[0] : Size - 1;
      TResolvedAddress Offender;
      const auto Answer = ParseQueuedError(Family, Bytes.subspan(1, Split), Bytes.subspan(1 + Split), Offender);
      if (Answer) Check(Answer->Status != kIcmpSuccess && IsKnownStatus(Family, Answer->Status),
                        "queued error status outside the table");
    }
    TResolvedAddress Address;
    AddressFromSockaddr(Family, Bytes, Address);
  }

  uint8_t Protocol = 0;
  if (const auto Payload = SkipIpv4Header(Bytes, &Protocol))
    Check(Payload->data() >= Bytes.data() + 20 && Payload->data() + Payload->size() == Bytes.data() + Size,
          "IPv4 payload outside the packet");

  // Round trip: identifier and sequence from the first bytes, payload the rest.
  if (Size >= 4) {
    const uint16_t Id = static_cast<uint16_t>(Data[0] << 8 | Data[1]);
    const uint16_t Sequence = static_cast<uint16_t>(Data[2] << 8 | Data[3]);
    const std::span<const uint8_t> Payload = Bytes.subspan(4);
    const std::vector<uint8_t> Four = BuildEchoRequest(TAddressFamily::afInet, Id, Sequence, Payload);
    Check(InternetChecksum(Four) == 0, "IPv4 echo request checksum does not sum to zero");
    std::vector<uint8_t> Quoted4 = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 1, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    Quoted4.insert(Quoted4.end(), Four.begin(), Four.end());
    const auto Back4 = ParseQuotedEcho(TAddressFamily::afInet, Quoted4);
    Check(Back4 && Back4->Identifier == Id && Back4->Sequence == Sequence, "IPv4 request not read back");

    const std::vector<uint8_t> Six = BuildEchoRequest(TAddressFamily::afInet6, Id, Sequence, Payload);
    std::vector<uint8_t> Quoted6(40);
    Quoted6[0] = 0x60;
    Quoted6[6] = 58;
    Quoted6.insert(Quoted6.end(), Six.begin(), Six.end());
    const auto Back6 = ParseQuotedEcho(TAddressFamily::afInet6, Quoted6);
    Check(Back6 && Back6->Identifier == Id && Back6->Sequence == Sequence, "IPv6 request not read back");
  }
  return 0;
}
