#include "platform/Platform.Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ostrel {

int ResolveHost(const std::string& Host, std::vector<TResolvedAddress>& Addresses) {
  Addresses.clear();
  addrinfo Hints{};
  Hints.ai_family = AF_UNSPEC;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* List = nullptr;
  const int Error = getaddrinfo(Host.c_str(), nullptr, &Hints, &List);
  if (Error != 0) return Error;
  for (const addrinfo* It = List; It; It = It->ai_next) {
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
  freeaddrinfo(List);
  return Addresses.empty() ? EAI_NONAME : 0;
}

TSocket ConnectTcp(const TResolvedAddress& Address, uint16_t Port, int& Error) {
  TSocket Socket = TSocket::OpenTcp(Address.Family, Error);
  if (!Socket) return Socket;
  sockaddr_storage Storage{};
  socklen_t Length;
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
  int Result;
  do {
    Result = connect(Socket.Native(), reinterpret_cast<const sockaddr*>(&Storage), Length);
  } while (Result != 0 && errno == EINTR);
  if (Result != 0) {
    Error = errno;
    return TSocket();
  }
  Error = 0;
  return Socket;
}

}  // namespace ostrel
