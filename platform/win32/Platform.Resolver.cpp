#include "platform/Platform.Resolver.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {

int ResolveHost(const std::string& Host, std::vector<TResolvedAddress>& Addresses) {
  Addresses.clear();
  if (!EnsureWinsock()) return WSANOTINITIALISED;
  ADDRINFOW Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* List = nullptr;
  const std::wstring Wide = Utf8ToWide(Host);
  if (GetAddrInfoW(Wide.c_str(), nullptr, &Hints, &List) != 0) return WSAGetLastError();
  for (const ADDRINFOW* It = List; It; It = It->ai_next) {
    TResolvedAddress Address;
    if (It->ai_family == AF_INET) {
      const auto* In = reinterpret_cast<const sockaddr_in*>(It->ai_addr);
      std::memcpy(Address.Bytes, &In->sin_addr, 4);
    } else if (It->ai_family == AF_INET6) {
      const auto* In6 = reinterpret_cast<const sockaddr_in6*>(It->ai_addr);
      Address.Family = TAddressFamily::afInet6;
      std::memcpy(Address.Bytes, &In6->sin6_addr, 16);
      Address.ScopeId = In6->sin6_scope_id;
    } else {
      continue;
    }
    Addresses.push_back(Address);
  }
  FreeAddrInfoW(List);
  return Addresses.empty() ? WSAHOST_NOT_FOUND : 0;
}

TSocket ConnectTcp(const TResolvedAddress& Address, uint16_t Port, int& Error) {
  TSocket Socket = TSocket::OpenTcp(Address.Family, Error);
  if (!Socket) return Socket;
  sockaddr_storage Storage{};
  int Length;
  if (Address.Family == TAddressFamily::afInet6) {
    auto* In6 = reinterpret_cast<sockaddr_in6*>(&Storage);
    In6->sin6_family = AF_INET6;
    In6->sin6_port = htons(Port);
    std::memcpy(&In6->sin6_addr, Address.Bytes, 16);
    In6->sin6_scope_id = Address.ScopeId;
    Length = sizeof *In6;
  } else {
    auto* In = reinterpret_cast<sockaddr_in*>(&Storage);
    In->sin_family = AF_INET;
    In->sin_port = htons(Port);
    std::memcpy(&In->sin_addr, Address.Bytes, 4);
    Length = sizeof *In;
  }
  if (connect(static_cast<SOCKET>(Socket.Native()), reinterpret_cast<const sockaddr*>(&Storage),
              Length) != 0) {
    Error = WSAGetLastError();
    return TSocket();
  }
  Error = 0;
  return Socket;
}

}  // namespace ostrel
