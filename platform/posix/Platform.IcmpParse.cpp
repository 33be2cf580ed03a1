/*
 * Turns what an ICMP socket receives into a TEchoAnswer of identifier, sequence and status, and
 * builds the echo requests it sends. Echo replies carry identifier and sequence themselves. Errors
 * carry them in the echo request header they quote: ParseQuotedEcho reads it from a received
 * message, and ParseQueuedError reads it from the original datagram the error queue gives back.
 * IcmpErrorStatus maps error type and code to a status for both paths. Every parser checks lengths
 * before reading and answers nullopt for anything else, which callers drop.
 */
#include "platform/posix/Platform.IcmpParse.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace ostrel {

namespace {

// Network byte order; the caller checks that Offset + 1 is in range. Example: bytes 0x12 0x34 give
// 0x1234.
uint16_t Read16(std::span<const uint8_t> Bytes, std::size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] << 8 | Bytes[Offset + 1]);
}

bool IsEchoRequest(TAddressFamily Family, uint8_t Type) {
  return Type == (Family == TAddressFamily::afInet6 ? kIcmp6TypeEchoRequest : kIcmpTypeEchoRequest);
}

// Identifier and sequence of an echo request header at the start of Bytes.
std::optional<TEchoAnswer> EchoRequestAt(TAddressFamily Family, std::span<const uint8_t> Bytes) {
  // The size check covers bytes 4 to 7 read below; a request with a nonzero code is not one of
  // ours.
  if (Bytes.size() < kIcmpHeaderSize || !IsEchoRequest(Family, Bytes[0]) || Bytes[1] != 0) return std::nullopt;
  return TEchoAnswer{Read16(Bytes, 4), Read16(Bytes, 6), kIcmpSuccess};
}

// A code listed nowhere falls to host unreachable, so any unreachable message still ends the
// request.
uint32_t Ipv4UnreachableStatus(uint8_t Code) {
  switch (Code) {
    case 0: case 6: case 11:
      return kIcmpDestNetUnreachable;
    case 2: case 9: case 10: case 13: case 14: case 15:
      return kIcmpDestProtUnreachable;
    case 3:
      return kIcmpDestPortUnreachable;
    case 4:
      return kIcmpPacketTooBig;
    default:  // 1, 5, 7, 8, 12 and codes not yet assigned
      return kIcmpDestHostUnreachable;
  }
}

// Codes not listed, such as 2, become the generic kIcmpDestUnreachable6.
uint32_t Ipv6UnreachableStatus(uint8_t Code) {
  switch (Code) {
    case 0: return kIcmpDestNetUnreachable;
    case 1: return kIcmpDestProtUnreachable;
    case 3: return kIcmpDestHostUnreachable;
    case 4: return kIcmpDestPortUnreachable;
    default: return kIcmpDestUnreachable6;
  }
}

}  // namespace

// Nullopt marks types that neither answer nor end a request. IPv4 time exceeded is always TTL
// expired, whatever its code, but IPv6 splits code 0 from the others.
std::optional<uint32_t> IcmpErrorStatus(TAddressFamily Family, uint8_t Type, uint8_t Code) {
  if (Family == TAddressFamily::afInet6) {
    switch (Type) {
      case kIcmp6TypeDestUnreachable: return Ipv6UnreachableStatus(Code);
      case kIcmp6TypePacketTooBig: return kIcmpPacketTooBig;
      case kIcmp6TypeTimeExceeded: return Code == 0 ? kIcmpTtlExpired : kIcmpTimeExceeded6;
      case kIcmp6TypeParameterProblem: return kIcmpParameterProblem;
      default: return std::nullopt;
    }
  }
  switch (Type) {
    case kIcmpTypeDestUnreachable: return Ipv4UnreachableStatus(Code);
    case kIcmpTypeTimeExceeded: return kIcmpTtlExpired;
    case kIcmpTypeParameterProblem: return kIcmpParameterProblem;
    default: return std::nullopt;
  }
}

// The low nibble counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and 0x46 gives
// 24. A length below 20 or beyond the packet is refused, so subspan stays in range.
std::optional<std::span<const uint8_t>> SkipIpv4Header(std::span<const uint8_t> Packet, uint8_t* Protocol) {
  if (Packet.size() < 20 || (Packet[0] >> 4) != 4) return std::nullopt;
  const std::size_t HeaderSize = static_cast<std::size_t>(Packet[0] & 0x0F) * 4;
  if (HeaderSize < 20 || HeaderSize > Packet.size()) return std::nullopt;
  if (Protocol) *Protocol = Packet[9];
  return Packet.subspan(HeaderSize);
}

// Only the fixed IPv6 header's next-header byte is checked, so a quoted packet with extension
// headers does not match.
std::optional<TEchoAnswer> ParseQuotedEcho(TAddressFamily Family, std::span<const uint8_t> Quoted) {
  if (Family == TAddressFamily::afInet6) {
    if (Quoted.size() < kIpv6HeaderSize || (Quoted[0] >> 4) != 6 || Quoted[6] != IPPROTO_ICMPV6)
      return std::nullopt;
    return EchoRequestAt(Family, Quoted.subspan(kIpv6HeaderSize));
  }
  uint8_t Protocol = 0;
  const auto Payload = SkipIpv4Header(Quoted, &Protocol);
  if (!Payload || Protocol != IPPROTO_ICMP) return std::nullopt;
  return EchoRequestAt(Family, *Payload);
}

// Only raw IPv4 sockets deliver the IP header, as the caller's WithIpHeader says; other sockets
// start at the ICMP header.
std::optional<TEchoAnswer> ParseIcmpDatagram(TAddressFamily Family, bool WithIpHeader,
                                             std::span<const uint8_t> Bytes) {
  std::span<const uint8_t> Message = Bytes;
  if (WithIpHeader) {
    uint8_t Protocol = 0;
    const auto Payload = SkipIpv4Header(Bytes, &Protocol);
    if (!Payload || Protocol != IPPROTO_ICMP) return std::nullopt;
    Message = *Payload;
  }
  if (Message.size() < kIcmpHeaderSize) return std::nullopt;
  const uint8_t Type = Message[0], Code = Message[1];
  const uint8_t EchoReply = Family == TAddressFamily::afInet6 ? kIcmp6TypeEchoReply : kIcmpTypeEchoReply;
  if (Type == EchoReply) {
    if (Code != 0) return std::nullopt;
    return TEchoAnswer{Read16(Message, 4), Read16(Message, 6), kIcmpSuccess};
  }
  const auto Status = IcmpErrorStatus(Family, Type, Code);
  if (!Status) return std::nullopt;
  // An error counts only when it quotes an echo request, whose identifier and sequence pick the
  // probe it ends.
  auto Quoted = ParseQuotedEcho(Family, Message.subspan(kIcmpHeaderSize));
  if (!Quoted) return std::nullopt;
  Quoted->Status = *Status;
  return Quoted;
}

// Address is cleared first, so on false the caller still holds an empty address of the family. The
// sockaddr's family must match, and the span must hold the whole structure.
bool AddressFromSockaddr(TAddressFamily Family, std::span<const uint8_t> Bytes, TResolvedAddress& Address) {
  Address = TResolvedAddress{};
  Address.Family = Family;
  sa_family_t Kind = AF_UNSPEC;
  if (Bytes.size() < sizeof Kind) return false;
  std::memcpy(&Kind, Bytes.data(), sizeof Kind);
  if (Family == TAddressFamily::afInet6) {
    sockaddr_in6 In6;
    if (Kind != AF_INET6 || Bytes.size() < sizeof In6) return false;
    std::memcpy(&In6, Bytes.data(), sizeof In6);
    std::memcpy(Address.Bytes, &In6.sin6_addr, 16);
    Address.ScopeId = In6.sin6_scope_id;
    return true;
  }
  sockaddr_in In4;
  if (Kind != AF_INET || Bytes.size() < sizeof In4) return false;
  std::memcpy(&In4, Bytes.data(), sizeof In4);
  std::memcpy(Address.Bytes, &In4.sin_addr, 4);
  return true;
}

// Original is the request this socket sent, starting at its ICMP header with no IP header, so
// EchoRequestAt reads it directly. Records whose origin is not ICMP are skipped. The answer is
// returned even when no offender address follows the record.
std::optional<TEchoAnswer> ParseQueuedError(TAddressFamily Family, std::span<const uint8_t> Control,
                                            std::span<const uint8_t> Original, TResolvedAddress& Offender) {
  Offender = TResolvedAddress{};
  Offender.Family = Family;
  sock_extended_err Error;
  if (Control.size() < sizeof Error) return std::nullopt;
  std::memcpy(&Error, Control.data(), sizeof Error);
  const uint8_t Origin = Family == TAddressFamily::afInet6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
  if (Error.ee_origin != Origin) return std::nullopt;
  const auto Status = IcmpErrorStatus(Family, Error.ee_type, Error.ee_code);
  if (!Status) return std::nullopt;
  auto Answer = EchoRequestAt(Family, Original);
  if (!Answer) return std::nullopt;
  Answer->Status = *Status;
  // SO_EE_OFFENDER: the sender's address right behind the record.
  AddressFromSockaddr(Family, Control.subspan(sizeof Error), Offender);
  return Answer;
}

// A ones' complement sum of big-endian 16-bit words; an odd last byte counts as a high byte padded
// with zero. Example: 0xFFFF + 0x0002 = 0x10001, which folds to 0x0002 and complements to 0xFFFD.
uint16_t InternetChecksum(std::span<const uint8_t> Bytes) {
  uint32_t Sum = 0;
  std::size_t I = 0;
  for (; I + 1 < Bytes.size(); I += 2) Sum += static_cast<uint32_t>(Bytes[I] << 8 | Bytes[I + 1]);
  if (I < Bytes.size()) Sum += static_cast<uint32_t>(Bytes[I] << 8);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<uint16_t>(~Sum);
}

std::vector<uint8_t> BuildEchoRequest(TAddressFamily Family, uint16_t Identifier, uint16_t Sequence,
                                      std::span<const uint8_t> Payload) {
  // The vector starts zero-filled, so the code and checksum bytes are 0, as the sum below needs.
  std::vector<uint8_t> Message(kIcmpHeaderSize + Payload.size());
  Message[0] = Family == TAddressFamily::afInet6 ? kIcmp6TypeEchoRequest : kIcmpTypeEchoRequest;
  Message[4] = static_cast<uint8_t>(Identifier >> 8);
  Message[5] = static_cast<uint8_t>(Identifier);
  Message[6] = static_cast<uint8_t>(Sequence >> 8);
  Message[7] = static_cast<uint8_t>(Sequence);
  if (!Payload.empty()) std::memcpy(Message.data() + kIcmpHeaderSize, Payload.data(), Payload.size());
  // The ICMPv6 checksum covers a pseudo-header of addresses this code does not have, so those
  // bytes stay zero for the kernel to fill.
  if (Family == TAddressFamily::afInet) {
    const uint16_t Checksum = InternetChecksum(Message);
    Message[2] = static_cast<uint8_t>(Checksum >> 8);
    Message[3] = static_cast<uint8_t>(Checksum);
  }
  return Message;
}

}  // namespace ostrel
