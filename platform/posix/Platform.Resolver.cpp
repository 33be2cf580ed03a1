/*
 * Turns a host name into IPv4 and IPv6 addresses with getaddrinfo, turns a socket address back
 * into a name with getnameinfo, and opens a TCP connection to one resolved address.
 * ResolveHostEntries does the lookup and keeps each usable address together with a copy of its raw
 * socket address. ResolveHost reduces those entries to plain addresses. The lookups return
 * getaddrinfo-style EAI_ codes, while ConnectTcp reports errno values through its Error argument.
 */
#include "platform/Platform.Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel {

namespace {

// Frees the resolver's list on every path.
struct TAddrInfoList {
  // getaddrinfo fills this; it stays null when the call fails, so the destructor then frees
  // nothing.
  addrinfo* FList = nullptr;
  ~TAddrInfoList() {
    if (FList) freeaddrinfo(FList);
  }
};

// The address of an IPv4 or IPv6 entry; false for other families.
bool ReadAddress(const sockaddr* SockAddr, TResolvedAddress& Address) {
  if (SockAddr->sa_family == AF_INET) {
    const auto* In = reinterpret_cast<const sockaddr_in*>(SockAddr);
    Address.Family = TAddressFamily::afInet;
    std::memcpy(Address.Bytes, &In->sin_addr, 4);
    return true;
  }
  if (SockAddr->sa_family == AF_INET6) {
    const auto* In6 = reinterpret_cast<const sockaddr_in6*>(SockAddr);
    Address.Family = TAddressFamily::afInet6;
    std::memcpy(Address.Bytes, &In6->sin6_addr, 16);
    // The scope id selects the interface for scoped IPv6 addresses, and MakeSockAddr writes it
    // back when connecting.
    Address.ScopeId = In6->sin6_scope_id;
    return true;
  }
  return false;
}

}  // namespace

int ResolveHostEntries(const std::string& Host, std::vector<TResolverEntry>& Entries) {
  Entries.clear();
  addrinfo Hints{};
  // AF_UNSPEC asks for both families, and SOCK_STREAM keeps each address from showing up once per
  // socket type.
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  TAddrInfoList List;
  const int Error = getaddrinfo(Host.c_str(), nullptr, &Hints, &List.FList);
  // On failure Entries stays empty and the EAI_ code goes back unchanged.
  if (Error != 0) return Error;
  for (const addrinfo* It = List.FList; It; It = It->ai_next) {
    TResolverEntry Entry;
    // Entries of other families are skipped, so the call can succeed with an empty list.
    if (!It->ai_addr || !ReadAddress(It->ai_addr, Entry.Address)) continue;
    // The length is capped at the storage size so the copy cannot run past Entry.SockAddr; an IPv6
    // entry copies 28 bytes.
    Entry.SockAddrLength =
        static_cast<uint32_t>(std::min<std::size_t>(It->ai_addrlen, sizeof Entry.SockAddr));
    std::memcpy(&Entry.SockAddr, It->ai_addr, Entry.SockAddrLength);
    Entries.push_back(Entry);
  }
  return 0;
}

int ResolveHost(const std::string& Host, std::vector<TResolvedAddress>& Addresses) {
  Addresses.clear();
  std::vector<TResolverEntry> Entries;
  if (const int Error = ResolveHostEntries(Host, Entries)) return Error;
  for (const TResolverEntry& Entry : Entries) Addresses.push_back(Entry.Address);
  // This turns an empty list into EAI_NONAME, so a caller gets either an error or at least one
  // address.
  return Addresses.empty() ? EAI_NONAME : 0;
}

int ReverseLookupHost(const TSockAddrStorage& SockAddr, uint32_t Length, std::string& Name) {
  Name.clear();
  // A longer Length would let getnameinfo read past SockAddr.
  if (Length > sizeof SockAddr) return EAI_FAMILY;
  char Host[NI_MAXHOST] = {};  // 1025
  // NI_NAMEREQD makes the call fail when no name is found, instead of returning the address as
  // numeric text.
  const int Error = getnameinfo(reinterpret_cast<const sockaddr*>(&SockAddr),
                                static_cast<socklen_t>(Length), Host, sizeof Host, nullptr, 0,
                                NI_NAMEREQD);
  if (Error != 0) return Error;
  Name = Host;
  return 0;
}

TSocket ConnectTcp(const TResolvedAddress& Address, uint16_t Port, int& Error) {
  TSocket Socket = TSocket::OpenTcp(Address.Family, Error);
  // OpenTcp has already set Error to the errno of socket().
  if (!Socket) return Socket;
  TSockAddrStorage Storage;
  // The port goes into network byte order, and the returned length matches the family.
  const auto Length = static_cast<socklen_t>(MakeSockAddr(Address, Storage, Port));
  int Result;
  do {
    Result = connect(Socket.Native(), reinterpret_cast<const sockaddr*>(&Storage), Length);
  } while (Result != 0 && errno == EINTR);
  // The socket opened above is not handed back; the caller gets an empty TSocket and connect's
  // errno in Error.
  if (Result != 0) {
    Error = errno;
    return TSocket();
  }
  Error = 0;
  return Socket;
}

}  // namespace ostrel
