#pragma once
// Socket and address helpers shared by the session loop, the traceroute and
// the reverse name lookups.
#include <cstdint>
#include <string>

#include "platform/Platform.Socket.h"

namespace ostrel {

// Keep-alive on a connected socket: probing on, the first probe after 60 s of
// silence, then every 10 s, 5 unanswered probes drop the connection (a dead
// peer is noticed after about 110 s). The option calls' results are ignored.
void SetKeepAlive(TNativeSocket Socket);

// Dotted decimal of an IPv4 address as stored in in_addr (network order):
// the lowest-addressed byte first, so 192.168.1.20 stored as C0 A8 01 14
// gives "192.168.1.20". 0 gives "0.0.0.0".
std::string Ipv4ToText(uint32_t Address);

// The text form of a 16-byte IPv6 address, with "%" and the scope id in
// unsigned decimal appended when the scope id is not 0; empty when the system
// cannot convert the address.
std::string Ipv6ToText(const uint8_t (&Address)[16], uint32_t ScopeId);

}  // namespace ostrel
