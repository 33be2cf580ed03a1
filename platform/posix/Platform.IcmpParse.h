#pragma once
// The byte-level half of the Linux ICMP echo service: building echo requests
// and reading what comes back, as pure functions over bytes so that they can
// be tested and fuzzed without sockets. The socket half lives in
// Platform.Icmp.cpp; its choice of socket kind is exposed here for tests.
//
// What arrives, by socket kind:
// - ICMP datagram ("ping") socket: echo replies as ICMP messages without the
//   IP header; the kernel owns the identifier (the socket's bound "port"), so
//   only the sequence number tells requests apart. ICMP errors about our
//   requests come through the error queue (IP_RECVERR / IPV6_RECVERR): a
//   sock_extended_err with the offender behind it, and as data the echo
//   request the error quotes.
// - Raw socket: every ICMP message of the host. IPv4 ones carry their IP
//   header, ICMPv6 ones do not. Errors are ordinary messages quoting the
//   original IP header and at least 8 bytes of our echo request.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/Platform.Icmp.h"

namespace ostrel {

// ICMP message types the service deals with.
inline constexpr uint8_t kIcmpTypeEchoReply = 0;
inline constexpr uint8_t kIcmpTypeDestUnreachable = 3;
inline constexpr uint8_t kIcmpTypeEchoRequest = 8;
inline constexpr uint8_t kIcmpTypeTimeExceeded = 11;
inline constexpr uint8_t kIcmpTypeParameterProblem = 12;
inline constexpr uint8_t kIcmp6TypeDestUnreachable = 1;
inline constexpr uint8_t kIcmp6TypePacketTooBig = 2;
inline constexpr uint8_t kIcmp6TypeTimeExceeded = 3;
inline constexpr uint8_t kIcmp6TypeParameterProblem = 4;
inline constexpr uint8_t kIcmp6TypeEchoRequest = 128;
inline constexpr uint8_t kIcmp6TypeEchoReply = 129;

inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kIpv6HeaderSize = 40;

// What a datagram or an error record says about one echo request.
struct TEchoAnswer {
  uint16_t Identifier = 0;  // of the echo request answered or quoted
  uint16_t Sequence = 0;
  uint32_t Status = kIcmpSuccess;
};

// The status of an ICMP error message by type and code, as the Windows
// service reports it. Nothing for messages that do not end an echo request
// (echo messages, redirects, source quench, ...).
//
// IPv4 destination unreachable, by code:
//   0 net, 6 net unknown, 11 net for TOS          -> 11002
//   1 host, 7 host unknown, 12 host for TOS,
//   5 source route failed, 8 source host isolated -> 11003
//   2 protocol; 9, 10, 13 administratively
//   prohibited; 14, 15 precedence                 -> 11004 (prohibited)
//   3 port                                        -> 11005
//   4 fragmentation needed                        -> 11009
//   codes not yet assigned                        -> 11003: the host cannot be
//                                                    reached, nothing more is said
// IPv4 time exceeded (any code: reassembly time-outs cannot hit an echo
// request that was never fragmented)                -> 11013
// IPv4 parameter problem                            -> 11015
// IPv6 destination unreachable: 0 no route -> 11002, 1 prohibited -> 11004,
//   3 address unreachable -> 11003, 4 port -> 11005, others -> 11040
// IPv6 packet too big -> 11009; time exceeded: 0 hop limit -> 11013, others
//   -> 11041; parameter problem -> 11015
std::optional<uint32_t> IcmpErrorStatus(TAddressFamily Family, uint8_t Type, uint8_t Code);

// The bytes behind an IPv4 header, whose length (IHL) is checked against the
// bytes at hand but whose total length is not: a header quoted in an ICMP
// error is followed by only part of its packet. Nothing when the bytes hold
// no IPv4 header (version, IHL below 5, too short). Protocol, when given,
// receives the header's protocol field.
std::optional<std::span<const uint8_t>> SkipIpv4Header(std::span<const uint8_t> Packet, uint8_t* Protocol = nullptr);

// The echo request quoted in an ICMP error, from the bytes after the error's
// own 8-byte header: the original IPv4 header (protocol ICMP) or IPv6 header
// (next header ICMPv6, no extension headers: our requests have none), then
// the request's first 8 bytes. Status is left as success.
std::optional<TEchoAnswer> ParseQuotedEcho(TAddressFamily Family, std::span<const uint8_t> Quoted);

// One datagram as a socket of the family hands it: behind an IPv4 header when
// WithIpHeader (IPv4 raw sockets). An echo reply answers with status 0; an
// error message quoting an echo request (raw sockets) with the mapped status
// and the quoted identifier and sequence. Nothing for anything else.
std::optional<TEchoAnswer> ParseIcmpDatagram(TAddressFamily Family, bool WithIpHeader,
                                             std::span<const uint8_t> Bytes);

// A socket address (sockaddr_in of IPv4, sockaddr_in6 of IPv6, as bytes) as
// an address of the family. False for another family (AF_UNSPEC: the kernel
// knew no offender) or too few bytes.
bool AddressFromSockaddr(TAddressFamily Family, std::span<const uint8_t> Bytes, TResolvedAddress& Address);

// One error-queue record of a datagram socket: Control is the data of the
// IP_RECVERR / IPV6_RECVERR control message (sock_extended_err, the offender
// behind it), Original the record's data, which starts with the echo request
// the error is about. Answers for ICMP errors (origin SO_EE_ORIGIN_ICMP for
// IPv4, SO_EE_ORIGIN_ICMP6 for IPv6) that map to a status and quote an echo
// request; Offender receives the sender of the error, zeros when the kernel
// gave none. Nothing for local errors and anything unreadable.
std::optional<TEchoAnswer> ParseQueuedError(TAddressFamily Family, std::span<const uint8_t> Control,
                                            std::span<const uint8_t> Original, TResolvedAddress& Offender);

// The Internet checksum (RFC 1071) of the bytes, ready to be stored in
// network order: summing a message that holds it gives 0.
uint16_t InternetChecksum(std::span<const uint8_t> Bytes);

// An echo request: the 8-byte header and the payload. The IPv4 checksum is
// filled in; for ICMPv6 the kernel computes it (it covers a pseudo-header),
// and a datagram socket rewrites identifier and checksum on its own.
std::vector<uint8_t> BuildEchoRequest(TAddressFamily Family, uint16_t Identifier, uint16_t Sequence,
                                      std::span<const uint8_t> Payload);

// The socket kinds of the Linux service. OpenIcmpEcho tries the datagram
// socket first and falls back to a raw one where that is not permitted;
// tests open either kind on purpose and ask which one a service uses.
enum class TIcmpSocketKind { skDatagram, skRaw };
std::unique_ptr<IIcmpEcho> OpenIcmpEchoSocket(TAddressFamily Family, TIcmpSocketKind Kind, uint32_t& Error);
// Nothing for a service that is not the Linux one.
std::optional<TIcmpSocketKind> IcmpSocketKindOf(const IIcmpEcho& Echo);

}  // namespace ostrel
