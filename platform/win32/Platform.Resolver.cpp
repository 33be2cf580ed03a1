/*
 * Resolves host names to addresses and back through Winsock's wide-character calls, and opens TCP
 * connections to a resolved address. Names travel as UTF-8 and are converted to UTF-16 at the API
 * boundary. ResolveHostEntries does the lookup and keeps each IPv4 or IPv6 result with its raw
 * socket address; ResolveHost reduces these to addresses, and ConnectTcp turns one address and a
 * port back into a socket address through MakeSockAddr. Every function starts Winsock before use
 * and answers a Winsock error code, 0 meaning success.
 */
#include "platform/Platform.Resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {

namespace {

// Frees the resolver's list on every path.
struct TAddrInfoList {
  // Stays null when the lookup fails before filling it, so the destructor then frees nothing.
  ADDRINFOW* FList = nullptr;
  ~TAddrInfoList() {
    if (FList) FreeAddrInfoW(FList);
  }
};

// The address of an IPv4 or IPv6 entry; false for other families.
bool ReadAddress(const sockaddr* SockAddr, TResolvedAddress& Address) {
  // SockAddr must not be null; the caller checks it first.
  if (SockAddr->sa_family == AF_INET) {
    const auto* In = reinterpret_cast<const sockaddr_in*>(SockAddr);
    Address.Family = TAddressFamily::afInet;
    // The address bytes stay in network order.
    std::memcpy(Address.Bytes, &In->sin_addr, 4);
    return true;
  }
  if (SockAddr->sa_family == AF_INET6) {
    const auto* In6 = reinterpret_cast<const sockaddr_in6*>(SockAddr);
    Address.Family = TAddressFamily::afInet6;
    std::memcpy(Address.Bytes, &In6->sin6_addr, 16);
    // The scope id is kept because a link-local IPv6 address needs it to pick the interface.
    Address.ScopeId = In6->sin6_scope_id;
    return true;
  }
  return false;
}

}  // namespace

// Returns 0 even when no result passes the family filter; ResolveHost turns that empty case into
// WSAHOST_NOT_FOUND.
int ResolveHostEntries(const std::string& Host, std::vector<TResolverEntry>& Entries) {
  Entries.clear();
  if (!EnsureWinsock()) return WSANOTINITIALISED;
  ADDRINFOW Hints{};
  Hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM yields one result per address instead of one per socket type.
  Hints.ai_socktype = SOCK_STREAM;
  TAddrInfoList List;
  const std::wstring Wide = Utf8ToWide(Host);
  // GetAddrInfoW answers the error itself (the same as WSAGetLastError).
  if (const int Error = GetAddrInfoW(Wide.c_str(), nullptr, &Hints, &List.FList)) return Error;
  for (const ADDRINFOW* It = List.FList; It; It = It->ai_next) {
    TResolverEntry Entry;
    if (!It->ai_addr || !ReadAddress(It->ai_addr, Entry.Address)) continue;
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
  // A successful lookup with no usable address still counts as not found.
  return Addresses.empty() ? WSAHOST_NOT_FOUND : 0;
}

// Length must be the size of the address actually held, e.g. 16 for a sockaddr_in; anything larger
// than the storage is refused. NI_NAMEREQD turns a missing name into an error rather than numeric
// text.
int ReverseLookupHost(const TSockAddrStorage& SockAddr, uint32_t Length, std::string& Name) {
  Name.clear();
  if (!EnsureWinsock()) return WSANOTINITIALISED;
  if (Length > sizeof SockAddr) return WSAEFAULT;
  wchar_t Host[NI_MAXHOST] = {};  // 1025 characters
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&SockAddr), static_cast<socklen_t>(Length),
                   Host, NI_MAXHOST, nullptr, 0, NI_NAMEREQD) != 0)
    return WSAGetLastError();
  Name = WideToUtf8(Host);
  return 0;
}

TSocket ConnectTcp(const TResolvedAddress& Address, uint16_t Port, int& Error) {
  TSocket Socket = TSocket::OpenTcp(Address.Family, Error);
  if (!Socket) return Socket;
  TSockAddrStorage Storage;
  // 16 bytes for IPv4, 28 for IPv6, as MakeSockAddr reports.
  const auto Length = static_cast<int>(MakeSockAddr(Address, Storage, Port));
  if (connect(static_cast<SOCKET>(Socket.Native()), reinterpret_cast<const sockaddr*>(&Storage),
              Length) != 0) {
    Error = WSAGetLastError();
    // On failure an empty TSocket is returned and Error keeps connect's code.
    return TSocket();
  }
  Error = 0;
  return Socket;
}

}  // namespace ostrel
