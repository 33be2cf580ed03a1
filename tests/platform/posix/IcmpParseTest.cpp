// The Linux ICMP service's byte-level half, over crafted bytes: every status
// mapping, identifier and sequence taken from the right place, quoted
// headers of other protocols refused, and every truncation rejected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/posix/Platform.IcmpParse.h"

namespace ostrel {
namespace {

using TBytes = std::vector<uint8_t>;
constexpr TAddressFamily kV4 = TAddressFamily::afInet;
constexpr TAddressFamily kV6 = TAddressFamily::afInet6;

TBytes Join(std::initializer_list<TBytes> Parts) {
  TBytes All;
  for (const TBytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

// An IPv4 header of HeaderWords 32-bit words (options as zeros).
TBytes Ipv4Header(uint8_t Protocol, int HeaderWords = 5) {
  TBytes Header(static_cast<std::size_t>(HeaderWords) * 4);
  Header[0] = static_cast<uint8_t>(0x40 | HeaderWords);
  Header[3] = 84;  // a total length that the quoted part never reaches
  Header[8] = 1;
  Header[9] = Protocol;
  const uint8_t Addresses[] = {10, 77, 1, 2, 10, 77, 2, 2};
  std::memcpy(&Header[12], Addresses, sizeof Addresses);
  return Header;
}

TBytes Ipv6Header(uint8_t NextHeader) {
  TBytes Header(40);
  Header[0] = 0x60;
  Header[5] = 16;
  Header[6] = NextHeader;
  Header[7] = 1;
  return Header;
}

// An ICMP message: type, code, a checksum left zero (nobody here checks it),
// four bytes of the type's own, and the rest.
TBytes Icmp(uint8_t Type, uint8_t Code, TBytes Rest = {}, TBytes Word = {0, 0, 0, 0}) {
  return Join({{Type, Code, 0, 0}, Word, Rest});
}

TBytes EchoWord(uint16_t Id, uint16_t Sequence) {
  return {static_cast<uint8_t>(Id >> 8), static_cast<uint8_t>(Id), static_cast<uint8_t>(Sequence >> 8),
          static_cast<uint8_t>(Sequence)};
}

const TBytes kPayload = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

TBytes EchoRequest4(uint16_t Id, uint16_t Sequence) { return Icmp(8, 0, kPayload, EchoWord(Id, Sequence)); }
TBytes EchoRequest6(uint16_t Id, uint16_t Sequence) { return Icmp(128, 0, kPayload, EchoWord(Id, Sequence)); }

void ExpectAnswer(const std::optional<TEchoAnswer>& Answer, uint16_t Id, uint16_t Sequence, uint32_t Status) {
  ASSERT_TRUE(Answer.has_value());
  EXPECT_EQ(Answer->Identifier, Id);
  EXPECT_EQ(Answer->Sequence, Sequence);
  EXPECT_EQ(Answer->Status, Status);
}

TEST(IcmpParse, ErrorStatusByTypeAndCode) {
  struct TCase {
    TAddressFamily Family;
    uint8_t Type, Code;
    std::optional<uint32_t> Status;
  };
  const std::optional<uint32_t> None;
  const TCase Cases[] = {
      // IPv4 destination unreachable, every assigned code and beyond
      {kV4, 3, 0, 11002}, {kV4, 3, 1, 11003}, {kV4, 3, 2, 11004}, {kV4, 3, 3, 11005},
      {kV4, 3, 4, 11009}, {kV4, 3, 5, 11003}, {kV4, 3, 6, 11002}, {kV4, 3, 7, 11003},
      {kV4, 3, 8, 11003}, {kV4, 3, 9, 11004}, {kV4, 3, 10, 11004}, {kV4, 3, 11, 11002},
      {kV4, 3, 12, 11003}, {kV4, 3, 13, 11004}, {kV4, 3, 14, 11004}, {kV4, 3, 15, 11004},
      {kV4, 3, 16, 11003}, {kV4, 3, 255, 11003},
      {kV4, 11, 0, 11013}, {kV4, 11, 1, 11013}, {kV4, 12, 0, 11015},
      // not errors, or not ones that end a request
      {kV4, 0, 0, None}, {kV4, 8, 0, None}, {kV4, 4, 0, None}, {kV4, 5, 1, None}, {kV4, 129, 0, None},
      // IPv6 destination unreachable
      {kV6, 1, 0, 11002}, {kV6, 1, 1, 11004}, {kV6, 1, 2, 11040}, {kV6, 1, 3, 11003},
      {kV6, 1, 4, 11005}, {kV6, 1, 5, 11040}, {kV6, 1, 6, 11040}, {kV6, 1, 7, 11040},
      {kV6, 2, 0, 11009}, {kV6, 3, 0, 11013}, {kV6, 3, 1, 11041}, {kV6, 4, 0, 11015}, {kV6, 4, 1, 11015},
      {kV6, 128, 0, None}, {kV6, 129, 0, None}, {kV6, 133, 0, None}, {kV6, 3 + 8, 0, None}, {kV6, 0, 0, None},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << (Case.Family == kV6 ? "IPv6" : "IPv4") << " type " << int(Case.Type)
                                    << " code " << int(Case.Code));
    EXPECT_EQ(IcmpErrorStatus(Case.Family, Case.Type, Case.Code), Case.Status);
  }
}

TEST(IcmpParse, Ipv4HeaderIsSkippedByItsOwnLength) {
  const TBytes Rest = {1, 2, 3};
  for (const int Words : {5, 6, 15}) {
    SCOPED_TRACE(Words);
    const TBytes Packet = Join({Ipv4Header(1, Words), Rest});
    uint8_t Protocol = 0;
    const auto Payload = SkipIpv4Header(Packet, &Protocol);
    ASSERT_TRUE(Payload.has_value());
    EXPECT_EQ(TBytes(Payload->begin(), Payload->end()), Rest);
    EXPECT_EQ(Protocol, 1);
    // One byte short of the header is no header.
    EXPECT_FALSE(SkipIpv4Header(std::span(Packet).first(static_cast<std::size_t>(Words) * 4 - 1)));
  }
  TBytes Header = Ipv4Header(1);
  Header[0] = 0x44;  // IHL below the minimum
  EXPECT_FALSE(SkipIpv4Header(Header));
  Header[0] = 0x65;  // version 6
  EXPECT_FALSE(SkipIpv4Header(Header));
  EXPECT_FALSE(SkipIpv4Header({}));
}

TEST(IcmpParse, EchoRepliesByFamilyAndSocketKind) {
  const TBytes Reply4 = Icmp(0, 0, kPayload, EchoWord(0x1234, 0xBEEF));
  const TBytes Reply6 = Icmp(129, 0, kPayload, EchoWord(0x1234, 0xBEEF));
  // Datagram sockets: the message alone.
  ExpectAnswer(ParseIcmpDatagram(kV4, false, Reply4), 0x1234, 0xBEEF, 0);
  ExpectAnswer(ParseIcmpDatagram(kV6, false, Reply6), 0x1234, 0xBEEF, 0);
  // IPv4 raw sockets: behind the IP header, with or without options.
  ExpectAnswer(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Reply4})), 0x1234, 0xBEEF, 0);
  ExpectAnswer(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1, 7), Reply4})), 0x1234, 0xBEEF, 0);
  // An echo reply is the header alone at the least.
  ExpectAnswer(ParseIcmpDatagram(kV4, false, std::span(Reply4).first(8)), 0x1234, 0xBEEF, 0);

  // What is not an echo reply of the family.
  EXPECT_FALSE(ParseIcmpDatagram(kV4, false, Reply6));
  EXPECT_FALSE(ParseIcmpDatagram(kV6, false, Reply4));
  EXPECT_FALSE(ParseIcmpDatagram(kV4, false, Icmp(0, 1, kPayload)));  // a code where none belongs
  EXPECT_FALSE(ParseIcmpDatagram(kV4, false, EchoRequest4(1, 2)));    // our own request, seen on a raw socket
  EXPECT_FALSE(ParseIcmpDatagram(kV6, false, EchoRequest6(1, 2)));
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(17), Reply4})));  // not ICMP at all
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Reply4));                           // header missing
}

// Raw sockets get errors as ordinary messages, quoting our request behind
// the original IP header.
TEST(IcmpParse, ErrorsQuotingAnEchoRequest) {
  struct TCase {
    TAddressFamily Family;
    uint8_t Type, Code;
    uint32_t Status;
  };
  const TCase Cases[] = {
      {kV4, 11, 0, 11013}, {kV4, 3, 0, 11002}, {kV4, 3, 1, 11003}, {kV4, 3, 2, 11004},
      {kV4, 3, 3, 11005},  {kV4, 3, 13, 11004}, {kV4, 3, 4, 11009}, {kV4, 12, 0, 11015},
      {kV6, 3, 0, 11013},  {kV6, 3, 1, 11041}, {kV6, 1, 0, 11002}, {kV6, 1, 1, 11004},
      {kV6, 1, 3, 11003},  {kV6, 1, 4, 11005}, {kV6, 1, 5, 11040}, {kV6, 2, 0, 11009},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << (Case.Family == kV6 ? "IPv6" : "IPv4") << " type " << int(Case.Type)
                                    << " code " << int(Case.Code));
    if (Case.Family == kV4) {
      const TBytes Error = Icmp(Case.Type, Case.Code, Join({Ipv4Header(1), EchoRequest4(0x4711, 300)}));
      ExpectAnswer(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Error})), 0x4711, 300, Case.Status);
      // The quoted header with options, and only the 8 bytes a router must quote.
      const TBytes Request = EchoRequest4(0x4711, 301);
      const TBytes Short =
          Icmp(Case.Type, Case.Code, Join({Ipv4Header(1, 6), TBytes(Request.begin(), Request.begin() + 8)}));
      ExpectAnswer(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Short})), 0x4711, 301, Case.Status);
    } else {
      const TBytes Error = Icmp(Case.Type, Case.Code, Join({Ipv6Header(58), EchoRequest6(0x4711, 300)}));
      ExpectAnswer(ParseIcmpDatagram(kV6, false, Error), 0x4711, 300, Case.Status);
    }
  }
}

TEST(IcmpParse, ErrorsAboutOtherThingsAreNotOurs) {
  // Quoting a UDP datagram, a TCP segment, an echo reply, an IPv6 header
  // with an extension header in front of ICMPv6.
  const TBytes Udp = Join({Ipv4Header(17), EchoRequest4(1, 2)});
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Icmp(11, 0, Udp)})));
  const TBytes QuotedReply = Join({Ipv4Header(1), Icmp(0, 0, kPayload, EchoWord(1, 2))});
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Icmp(11, 0, QuotedReply)})));
  EXPECT_FALSE(ParseIcmpDatagram(kV6, false, Icmp(3, 0, Join({Ipv6Header(0), EchoRequest6(1, 2)}))));
  EXPECT_FALSE(ParseIcmpDatagram(kV6, false, Icmp(3, 0, Join({Ipv6Header(17), EchoRequest6(1, 2)}))));
  // An IPv4 header quoted in an ICMPv6 error, and the other way round.
  EXPECT_FALSE(ParseIcmpDatagram(kV6, false, Icmp(3, 0, Join({Ipv4Header(1), EchoRequest6(1, 2)}))));
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Icmp(11, 0, Join({Ipv6Header(58),
                                                                                   EchoRequest4(1, 2)}))})));
  // Redirects and source quench end nothing, whatever they quote.
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Icmp(5, 1, Join({Ipv4Header(1),
                                                                                 EchoRequest4(1, 2)}))})));
  EXPECT_FALSE(ParseIcmpDatagram(kV4, true, Join({Ipv4Header(1), Icmp(4, 0, Join({Ipv4Header(1),
                                                                                 EchoRequest4(1, 2)}))})));
}

// Every prefix that cuts into what the parser needs is refused, never read
// past: the quoted request needs its 8 bytes, the headers all of theirs.
TEST(IcmpParse, TruncatedDatagramsAreRefused) {
  struct TCase {
    const char* Name;
    TAddressFamily Family;
    bool WithIpHeader;
    TBytes Bytes;
    std::size_t Needed;  // the shortest prefix that parses
  };
  const TBytes Quoted4 = Join({Ipv4Header(1), EchoRequest4(7, 8)});
  const TBytes Quoted6 = Join({Ipv6Header(58), EchoRequest6(7, 8)});
  const TCase Cases[] = {
      {"echo reply", kV4, false, Icmp(0, 0, kPayload), 8},
      {"raw echo reply", kV4, true, Join({Ipv4Header(1, 6), Icmp(0, 0, kPayload)}), 24 + 8},
      {"raw time exceeded", kV4, true, Join({Ipv4Header(1), Icmp(11, 0, Quoted4)}), 20 + 8 + 20 + 8},
      {"ICMPv6 echo reply", kV6, false, Icmp(129, 0, kPayload), 8},
      {"ICMPv6 time exceeded", kV6, false, Icmp(3, 0, Quoted6), 8 + 40 + 8},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (std::size_t Size = 0; Size < Case.Needed; ++Size) {
      SCOPED_TRACE(Size);
      // A copy of exactly Size bytes, so that ASan sees any read beyond.
      const TBytes Cut(Case.Bytes.begin(), Case.Bytes.begin() + static_cast<std::ptrdiff_t>(Size));
      EXPECT_FALSE(ParseIcmpDatagram(Case.Family, Case.WithIpHeader, Cut));
    }
    const TBytes Exact(Case.Bytes.begin(), Case.Bytes.begin() + static_cast<std::ptrdiff_t>(Case.Needed));
    EXPECT_TRUE(ParseIcmpDatagram(Case.Family, Case.WithIpHeader, Exact));
  }
}

// The control message of an error-queue record: the extended error, and the
// offender's socket address right behind it.
TBytes QueuedControl(uint8_t Origin, uint8_t Type, uint8_t Code, const TBytes& Offender) {
  sock_extended_err Error{};
  Error.ee_errno = EHOSTUNREACH;
  Error.ee_origin = Origin;
  Error.ee_type = Type;
  Error.ee_code = Code;
  TBytes Bytes(sizeof Error);
  std::memcpy(Bytes.data(), &Error, sizeof Error);
  return Join({Bytes, Offender});
}

TBytes Sockaddr4(const char* Text) {
  sockaddr_in In4{};
  In4.sin_family = AF_INET;
  inet_pton(AF_INET, Text, &In4.sin_addr);
  TBytes Bytes(sizeof In4);
  std::memcpy(Bytes.data(), &In4, sizeof In4);
  return Bytes;
}

TBytes Sockaddr6(const char* Text, uint32_t Scope) {
  sockaddr_in6 In6{};
  In6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, Text, &In6.sin6_addr);
  In6.sin6_scope_id = Scope;
  TBytes Bytes(sizeof In6);
  std::memcpy(Bytes.data(), &In6, sizeof In6);
  return Bytes;
}

TBytes Unspecified() {
  sockaddr_in6 None{};
  None.sin6_family = AF_UNSPEC;
  TBytes Bytes(sizeof None);
  std::memcpy(Bytes.data(), &None, sizeof None);
  return Bytes;
}

// Datagram sockets: the kernel has matched the error to the socket; the
// record's data is the echo request it quotes, sequence number and all.
TEST(IcmpParse, ErrorQueueRecords) {
  TResolvedAddress Offender;
  ExpectAnswer(ParseQueuedError(kV4, QueuedControl(SO_EE_ORIGIN_ICMP, 11, 0, Sockaddr4("10.77.1.1")),
                                EchoRequest4(0x0101, 42), Offender),
               0x0101, 42, 11013);
  const uint8_t Router4[] = {10, 77, 1, 1};
  EXPECT_EQ(Offender.Family, kV4);
  EXPECT_EQ(std::memcmp(Offender.Bytes, Router4, 4), 0);

  ExpectAnswer(ParseQueuedError(kV4, QueuedControl(SO_EE_ORIGIN_ICMP, 3, 13, Sockaddr4("10.77.1.1")),
                                EchoRequest4(0x0101, 43), Offender),
               0x0101, 43, 11004);

  ExpectAnswer(ParseQueuedError(kV6, QueuedControl(SO_EE_ORIGIN_ICMP6, 1, 3, Sockaddr6("fe80::1", 7)),
                                EchoRequest6(0x0202, 44), Offender),
               0x0202, 44, 11003);
  EXPECT_EQ(Offender.Family, kV6);
  EXPECT_EQ(Offender.Bytes[0], 0xFE);
  EXPECT_EQ(Offender.Bytes[15], 1);
  EXPECT_EQ(Offender.ScopeId, 7u);

  // No offender known: the error still counts, from nobody.
  ExpectAnswer(ParseQueuedError(kV4, QueuedControl(SO_EE_ORIGIN_ICMP, 3, 1, Unspecified()),
                                EchoRequest4(1, 45), Offender),
               1, 45, 11003);
  EXPECT_EQ(Offender.Family, kV4);
  EXPECT_EQ(std::memcmp(Offender.Bytes, TResolvedAddress{}.Bytes, 16), 0);
}

TEST(IcmpParse, ErrorQueueRecordsThatAreNotOurs) {
  TResolvedAddress Offender;
  const TBytes Router = Sockaddr4("10.77.1.1");
  const TBytes Control = QueuedControl(SO_EE_ORIGIN_ICMP, 11, 0, Router);
  // Local errors (a message too long, a full queue) and the other family's origin.
  EXPECT_FALSE(ParseQueuedError(kV4, QueuedControl(SO_EE_ORIGIN_LOCAL, 0, 0, Router), EchoRequest4(1, 2), Offender));
  EXPECT_FALSE(ParseQueuedError(kV4, QueuedControl(SO_EE_ORIGIN_ICMP6, 3, 0, Router), EchoRequest4(1, 2), Offender));
  EXPECT_FALSE(ParseQueuedError(kV6, Control, EchoRequest6(1, 2), Offender));
  // A type that ends nothing, data that is no echo request or is cut short.
  EXPECT_FALSE(ParseQueuedError(kV4, QueuedControl(SO_EE_ORIGIN_ICMP, 5, 0, Router), EchoRequest4(1, 2), Offender));
  EXPECT_FALSE(ParseQueuedError(kV4, Control, Icmp(0, 0, {}, EchoWord(1, 2)), Offender));
  const TBytes Request = EchoRequest4(1, 2);
  EXPECT_FALSE(ParseQueuedError(kV4, Control, std::span(Request).first(7), Offender));
  EXPECT_TRUE(ParseQueuedError(kV4, Control, std::span(Request).first(8), Offender));
  // A control message too short for the extended error.
  for (std::size_t Size = 0; Size < sizeof(sock_extended_err); ++Size) {
    const TBytes Cut(Control.begin(), Control.begin() + static_cast<std::ptrdiff_t>(Size));
    EXPECT_FALSE(ParseQueuedError(kV4, Cut, Request, Offender));
  }
  // The extended error without a whole offender: the error, from nobody.
  const TBytes NoOffender(Control.begin(), Control.begin() + sizeof(sock_extended_err) + 4);
  EXPECT_TRUE(ParseQueuedError(kV4, NoOffender, Request, Offender));
  EXPECT_EQ(std::memcmp(Offender.Bytes, TResolvedAddress{}.Bytes, 16), 0);
}

TEST(IcmpParse, SocketAddresses) {
  TResolvedAddress Address;
  ASSERT_TRUE(AddressFromSockaddr(kV6, Sockaddr6("fd77:2::2", 3), Address));
  EXPECT_EQ(Address.Bytes[0], 0xFD);
  EXPECT_EQ(Address.Bytes[3], 2);
  EXPECT_EQ(Address.Bytes[15], 2);
  EXPECT_EQ(Address.ScopeId, 3u);
  ASSERT_TRUE(AddressFromSockaddr(kV4, Sockaddr4("127.0.0.1"), Address));
  EXPECT_EQ(Address.Bytes[0], 127);
  EXPECT_EQ(Address.Bytes[3], 1);
  EXPECT_FALSE(AddressFromSockaddr(kV4, Sockaddr6("::1", 0), Address));
  EXPECT_FALSE(AddressFromSockaddr(kV6, Sockaddr4("127.0.0.1"), Address));
  const TBytes Six = Sockaddr6("::1", 0);
  EXPECT_FALSE(AddressFromSockaddr(kV6, std::span(Six).first(Six.size() - 1), Address));
  EXPECT_FALSE(AddressFromSockaddr(kV4, {}, Address));
}

TEST(IcmpParse, ChecksumOfRfc1071) {
  // The example of RFC 1071, section 3: the sum is ddf2, so the checksum 220d.
  const TBytes Example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(InternetChecksum(Example), 0x220d);
  // An odd length pads with a zero byte.
  EXPECT_EQ(InternetChecksum(TBytes{0x01}), 0xFEFF);
  EXPECT_EQ(InternetChecksum({}), 0xFFFF);
}

TEST(IcmpParse, EchoRequestsAsSent) {
  const TBytes Payload = {'a', 'b', 'c', 'd', 'e'};
  const TBytes Four = BuildEchoRequest(kV4, 0xA1B2, 0x0304, Payload);
  ASSERT_EQ(Four.size(), 8 + Payload.size());
  EXPECT_EQ(TBytes(Four.begin(), Four.begin() + 2), (TBytes{8, 0}));
  EXPECT_EQ(TBytes(Four.begin() + 4, Four.begin() + 8), (TBytes{0xA1, 0xB2, 0x03, 0x04}));
  EXPECT_EQ(TBytes(Four.begin() + 8, Four.end()), Payload);
  EXPECT_EQ(InternetChecksum(Four), 0);  // a message with its checksum sums to zero

  const TBytes Six = BuildEchoRequest(kV6, 0xA1B2, 0x0304, Payload);
  EXPECT_EQ(TBytes(Six.begin(), Six.begin() + 4), (TBytes{128, 0, 0, 0}));  // the kernel fills the checksum
  // What we send is what an error quotes back.
  ExpectAnswer(ParseQuotedEcho(kV6, Join({Ipv6Header(58), Six})), 0xA1B2, 0x0304, 0);
  ExpectAnswer(ParseQuotedEcho(kV4, Join({Ipv4Header(1), Four})), 0xA1B2, 0x0304, 0);
}

}  // namespace
}  // namespace ostrel
