#pragma once
// Forward name resolution through the system resolver (GetAddrInfoW on
// Windows, getaddrinfo on Linux), and TCP connects to a resolved address.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.Socket.h"

namespace ostrel {

struct TResolvedAddress {
  TAddressFamily Family = TAddressFamily::afInet;
  uint8_t Bytes[16] = {};  // IPv4 in the first 4 bytes; network order
  uint32_t ScopeId = 0;    // IPv6 only
};

// The addresses of Host (a name or an address text) in the resolver's order,
// for TCP. Answers 0 or the resolver's own error code; an empty result with 0
// does not occur.
int ResolveHost(const std::string& Host, std::vector<TResolvedAddress>& Addresses);

// A new TCP socket of the address's family, connected (blocking) to the
// address and Port. Invalid on failure, with the socket error in Error.
TSocket ConnectTcp(const TResolvedAddress& Address, uint16_t Port, int& Error);

}  // namespace ostrel
