#pragma once
// Name resolution through the system resolver, both ways: forward
// (GetAddrInfoW on Windows, getaddrinfo on Linux) and reverse (GetNameInfoW,
// getnameinfo); and TCP connects to a resolved address.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.Socket.h"

namespace ostrel {

// The addresses of Host (a name or an address text) in the resolver's order,
// for TCP. Answers 0 or the resolver's own error code; an empty result with 0
// does not occur.
int ResolveHost(const std::string& Host, std::vector<TResolvedAddress>& Addresses);

// One IPv4 or IPv6 entry of the resolver's list, with the socket address
// exactly as the resolver gave it (port 0, since no service is asked for).
struct TResolverEntry {
  TResolvedAddress Address;
  TSockAddrStorage SockAddr{};
  uint32_t SockAddrLength = 0;  // the resolver's length, at most sizeof SockAddr
};

// The resolver's list for Host, unfiltered except that entries of other
// families are skipped: hints AF_UNSPEC, SOCK_STREAM, flags 0, no service.
// Answers the resolver's own return value (0 on success, then Entries may
// still be empty); Entries is empty on failure. The list is always freed.
int ResolveHostEntries(const std::string& Host, std::vector<TResolverEntry>& Entries);

// Reverse lookup of a socket address (made by MakeSockAddr or by the resolver) with
// the name required (NI_NAMEREQD) and a host buffer of 1025 characters, so
// that an address without a reverse entry fails instead of giving its numeric
// form. Answers 0 with Name set, or the resolver's error with Name empty.
// Blocks for as long as the system resolver takes.
int ReverseLookupHost(const TSockAddrStorage& SockAddr, uint32_t Length, std::string& Name);

// A new TCP socket of the address's family, connected (blocking) to the
// address and Port. Invalid on failure, with the socket error in Error.
TSocket ConnectTcp(const TResolvedAddress& Address, uint16_t Port, int& Error);

}  // namespace ostrel
