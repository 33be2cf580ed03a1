// winsock2.h before windows.h (through Platform.Win32.h), or windows.h pulls
// in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Platform.Socket.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/win32/Platform.Win32.h"

// Keep-alive options of Windows 10 1709 and later (ws2ipdef.h of the Windows
// SDK); MinGW's headers lack them.
#ifndef TCP_KEEPALIVE
#define TCP_KEEPALIVE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

namespace ostrel {

// The native handle is kept in TNativeSocket, so the sizes must match and the invalid value must
// equal kNoSocket for emptiness checks to hold.
static_assert(sizeof(SOCKET) == sizeof(TNativeSocket));
static_assert(INVALID_SOCKET == kNoSocket);
// TSockAddrStorage stands for this record.
static_assert(sizeof(SOCKADDR_STORAGE) == sizeof(TSockAddrStorage) &&
              alignof(SOCKADDR_STORAGE) == alignof(TSockAddrStorage));
// Code that reads the family through either type finds it at the same place.
static_assert(offsetof(SOCKADDR_STORAGE, ss_family) == offsetof(TSockAddrStorage, ss_family));
// The session's event mask, FD_READ | FD_WRITE | FD_CLOSE.
static_assert((FD_READ | FD_WRITE | FD_CLOSE) == 0x23);
// WaitActivity limits Count by kMaxWaitEvents but fills an array of MAXIMUM_WAIT_OBJECTS handles,
// so the two must agree.
static_assert(kMaxWaitEvents == MAXIMUM_WAIT_OBJECTS);
// kWaitInfinite is passed straight to WaitForMultipleObjects and selects select's null timeout in
// WaitReadable.
static_assert(kWaitInfinite == INFINITE);

namespace {

SOCKET Sock(TNativeSocket Socket) { return static_cast<SOCKET>(Socket); }

// Any family other than afInet6 maps to AF_INET.
int Domain(TAddressFamily Family) { return Family == TAddressFamily::afInet6 ? AF_INET6 : AF_INET; }

const sockaddr* AsSockAddr(const TSockAddrStorage& Storage) { return reinterpret_cast<const sockaddr*>(&Storage); }

// The unspecified or the loopback address of the family, with Port.
int BindTo(TNativeSocket Socket, TAddressFamily Family, uint16_t Port, bool Loopback) {
  TSockAddrStorage Address;
  // The unspecified address accepts on every interface; the loopback one only on the local host.
  const auto Size = static_cast<int>(MakeSockAddr(Loopback ? LoopbackAddress(Family) : AnyAddress(Family), Address, Port));
  if (bind(Sock(Socket), AsSockAddr(Address), Size) == 0) return 0;
  return WSAGetLastError();
}

// Every option travels as a 4-byte DWORD; a negative Value arrives as its two's complement, e.g.
// -1 as 0xFFFFFFFF.
int SetIntOption(TNativeSocket Socket, int Level, int Name, int Value) {
  const DWORD Dword = static_cast<DWORD>(Value);
  if (setsockopt(Sock(Socket), Level, Name, reinterpret_cast<const char*>(&Dword), sizeof Dword) == 0) return 0;
  return WSAGetLastError();
}

// Answers -1 when the call fails or reports a size other than one or four bytes.
int GetIntOption(TNativeSocket Socket, int Level, int Name) {
  DWORD Value = 0;
  int Size = sizeof Value;
  if (getsockopt(Sock(Socket), Level, Name, reinterpret_cast<char*>(&Value), &Size) != 0) return -1;
  // Some options (SO_KEEPALIVE) may answer a one-byte BOOLEAN.
  if (Size == 1) return static_cast<int>(Value & 0xFF);
  if (Size != sizeof Value) return -1;
  return static_cast<int>(Value);
}

// Winsock takes int lengths, so a size beyond INT_MAX is cut to INT_MAX; Send and Receive then
// move at most that many bytes and Count tells how many.
int Clamp(std::size_t Length) { return Length > INT_MAX ? INT_MAX : static_cast<int>(Length); }

}  // namespace

void TSocketTraits::Close(THandle Socket) noexcept { closesocket(Sock(Socket)); }

// Zeroes the whole storage first, then copies in a sockaddr_in6 (28 bytes) for afInet6 or a
// sockaddr_in (16 bytes) for any other family and returns that length. Port is given in host order
// and stored in network order: 8080 becomes bytes 0x1F 0x90.
uint32_t MakeSockAddr(const TResolvedAddress& Address, TSockAddrStorage& Storage, uint16_t Port) {
  Storage = TSockAddrStorage{};
  if (Address.Family == TAddressFamily::afInet6) {
    sockaddr_in6 In6{};
    In6.sin6_family = AF_INET6;
    In6.sin6_port = htons(Port);
    std::memcpy(&In6.sin6_addr, Address.Bytes, 16);
    In6.sin6_scope_id = Address.ScopeId;
    std::memcpy(&Storage, &In6, sizeof In6);
    return sizeof In6;
  }
  sockaddr_in In{};
  In.sin_family = AF_INET;
  In.sin_port = htons(Port);
  std::memcpy(&In.sin_addr, Address.Bytes, 4);
  std::memcpy(&Storage, &In, sizeof In);
  return sizeof In;
}

bool IsAddressInUse(int Error) { return Error == WSAEADDRINUSE; }
bool IsAccessDenied(int Error) { return Error == WSAEACCES; }
bool IsWouldBlock(int Error) { return Error == WSAEWOULDBLOCK; }
// Both codes are grouped as a connection that was gone before accept returned it.
bool IsConnectionLostBeforeAccept(int Error) { return Error == WSAECONNRESET || Error == WSAEINTR; }
int LastSocketError() { return WSAGetLastError(); }

// Nothing to raise on this platform; reports success.
bool RaiseDescriptorLimit() { return true; }

// The static lock makes concurrent first calls start Winsock only once.
bool EnsureWinsock() {
  // A failed start is tried again by the next call; a successful one is never
  // undone (no WSACleanup).
  static std::mutex Lock;
  static bool Started = false;
  std::lock_guard<std::mutex> Guard(Lock);
  if (!Started) {
    WSADATA Data;
    Started = WSAStartup(MAKEWORD(2, 2), &Data) == 0;
  }
  return Started;
}

// Each option is set on its own and failures are ignored, so one unsupported option leaves the
// others applied. The three TCP values are in seconds.
void SetSocketKeepAlive(TNativeSocket Socket, const TKeepAlive& Settings) {
  SetIntOption(Socket, SOL_SOCKET, SO_KEEPALIVE, Settings.Enabled);
  SetIntOption(Socket, IPPROTO_TCP, TCP_KEEPALIVE, Settings.IdleSeconds);
  SetIntOption(Socket, IPPROTO_TCP, TCP_KEEPINTVL, Settings.IntervalSeconds);
  SetIntOption(Socket, IPPROTO_TCP, TCP_KEEPCNT, Settings.ProbeCount);
}

// Any option that cannot be read comes back as -1.
TKeepAlive GetSocketKeepAlive(TNativeSocket Socket) {
  TKeepAlive Settings;
  Settings.Enabled = GetIntOption(Socket, SOL_SOCKET, SO_KEEPALIVE);
  Settings.IdleSeconds = GetIntOption(Socket, IPPROTO_TCP, TCP_KEEPALIVE);
  Settings.IntervalSeconds = GetIntOption(Socket, IPPROTO_TCP, TCP_KEEPINTVL);
  Settings.ProbeCount = GetIntOption(Socket, IPPROTO_TCP, TCP_KEEPCNT);
  return Settings;
}

// Starts Winsock first because InetNtopW belongs to it; 64 units exceed the longest IPv6 text of
// 45 characters plus terminator.
bool Ipv6AddressText(const uint8_t (&Address)[16], std::string& Text) {
  EnsureWinsock();
  wchar_t Buffer[64];
  if (!InetNtopW(AF_INET6, Address, Buffer, 64)) return false;
  Text = WideToUtf8(Buffer);
  return true;
}

// On failure an empty TSocket is returned and Error holds the reason, WSANOTINITIALISED when
// Winsock could not start.
TSocket TSocket::OpenTcp(TAddressFamily Family, int& Error) {
  if (!EnsureWinsock()) {
    Error = WSANOTINITIALISED;
    return TSocket();
  }
  const SOCKET Socket = socket(Domain(Family), SOCK_STREAM, IPPROTO_TCP);
  Error = Socket == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (Socket == INVALID_SOCKET) return TSocket();
  // Child processes get no copy of the agent's sockets.
  SetHandleInformation(reinterpret_cast<HANDLE>(Socket), HANDLE_FLAG_INHERIT, 0);
  return TSocket(Socket, Family);
}

// Only effective when set before Bind: afterwards no other socket can bind the same port.
int TSocket::SetExclusiveAddressUse() { return SetIntOption(Native(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

// Also only effective before Bind; 0 lets an IPv6 socket take IPv4 peers as mapped addresses.
int TSocket::SetV6Only(bool V6Only) { return SetIntOption(Native(), IPPROTO_IPV6, IPV6_V6ONLY, V6Only ? 1 : 0); }

int TSocket::Bind(uint16_t Port) { return BindTo(Native(), FFamily, Port, false); }

int TSocket::BindLoopback(uint16_t Port) { return BindTo(Native(), FFamily, Port, true); }

int TSocket::Listen(int Backlog) {
  if (listen(Sock(Native()), Backlog) == 0) return 0;
  return WSAGetLastError();
}

// Answers 0 whenever no port can be read, e.g. when getsockname fails.
uint16_t TSocket::LocalPort() const {
  SOCKADDR_STORAGE Address{};
  int Size = sizeof Address;
  if (getsockname(Sock(Native()), reinterpret_cast<sockaddr*>(&Address), &Size) != 0) return 0;
  if (Address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(Address).sin6_port);
  if (Address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(Address).sin_port);
  return 0;
}

// Answers 1 when readable (on a listening socket, a connection is waiting), 0 on timeout and -1 on
// error. 2500 ms becomes 2 seconds and 500000 microseconds.
int TSocket::WaitReadable(uint32_t TimeoutMs) const {
  fd_set Readable;
  FD_ZERO(&Readable);
  FD_SET(Sock(Native()), &Readable);
  timeval Timeout{static_cast<long>(TimeoutMs / 1000), static_cast<long>((TimeoutMs % 1000) * 1000)};
  // The first argument is ignored by Winsock.
  const int Ready = select(0, &Readable, nullptr, nullptr, TimeoutMs == kWaitInfinite ? nullptr : &Timeout);
  if (Ready == SOCKET_ERROR) return -1;
  return Ready > 0 ? 1 : 0;
}

// Error may be null; the accepted socket takes this socket's family.
TSocket TSocket::Accept(int* Error) const {
  const SOCKET Socket = accept(Sock(Native()), nullptr, nullptr);
  const int Code = Socket == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (Error) *Error = Code;
  if (Socket == INVALID_SOCKET) return TSocket();
  SetHandleInformation(reinterpret_cast<HANDLE>(Socket), HANDLE_FLAG_INHERIT, 0);
  return TSocket(Socket, FFamily);
}

int TSocket::ConnectLoopback(uint16_t Port) {
  TSockAddrStorage Address;
  const auto Size = static_cast<int>(MakeSockAddr(LoopbackAddress(FFamily), Address, Port));
  if (connect(Sock(Native()), AsSockAddr(Address), Size) == 0) return 0;
  return WSAGetLastError();
}

// Mode 1 turns non-blocking on, 0 off.
int TSocket::SetNonBlocking(bool NonBlocking) {
  u_long Mode = NonBlocking ? 1 : 0;
  if (ioctlsocket(Sock(Native()), FIONBIO, &Mode) == 0) return 0;
  return WSAGetLastError();
}

int TSocket::SetNoDelay() {
  const BOOL On = TRUE;
  if (setsockopt(Sock(Native()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On),
                 sizeof On) == 0)
    return 0;
  return WSAGetLastError();
}

// Count is 0 on error, otherwise what send took, which may be less than Length; a full buffer on a
// non-blocking socket gives WSAEWOULDBLOCK.
int TSocket::Send(const void* Buffer, std::size_t Length, std::size_t& Count) {
  Count = 0;
  const int Sent = send(Sock(Native()), static_cast<const char*>(Buffer), Clamp(Length), 0);
  if (Sent == SOCKET_ERROR) return WSAGetLastError();
  Count = static_cast<std::size_t>(Sent);
  return 0;
}

// A result of 0 with Count 0 means the peer closed its side.
int TSocket::Receive(void* Buffer, std::size_t Length, std::size_t& Count) {
  Count = 0;
  const int Received = recv(Sock(Native()), static_cast<char*>(Buffer), Clamp(Length), 0);
  if (Received == SOCKET_ERROR) return WSAGetLastError();
  Count = static_cast<std::size_t>(Received);
  return 0;
}

int TSocket::Shutdown(TShutdownHow How) {
  // Any value other than shReceive or shSend shuts down both directions.
  const int Mode = How == TShutdownHow::shReceive ? SD_RECEIVE : How == TShutdownHow::shSend ? SD_SEND : SD_BOTH;
  if (shutdown(Sock(Native()), Mode) == 0) return 0;
  return WSAGetLastError();
}

// After this the event is signalled for reads, writes and close, and the socket is switched to
// non-blocking mode.
int TSocket::SelectEvents(TEvent& SockEvent) {
  if (WSAEventSelect(Sock(Native()), SockEvent.Native(), FD_READ | FD_WRITE | FD_CLOSE) == 0) return 0;
  return WSAGetLastError();
}

// Waits on the socket event in slot 0 and the caller's events after it. Answers kWaitSocketReady,
// the index of a signalled caller event, kWaitTimeout, or kWaitFailed with the system error set.
int TSocket::WaitActivity(TEvent& SockEvent, TEvent* const* Events, std::size_t Count, TSocketInterest /*Interest*/,
                          uint32_t TimeoutMs) {
  // Count + 1 handles must fit the 64-entry array, so 63 caller events is the most.
  if (Count >= kMaxWaitEvents) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  HANDLE Handles[MAXIMUM_WAIT_OBJECTS];
  Handles[0] = SockEvent.Native();
  for (std::size_t I = 0; I < Count; ++I) Handles[I + 1] = Events[I]->Native();

  const DWORD Result = WaitForMultipleObjects(static_cast<DWORD>(Count + 1), Handles, FALSE, TimeoutMs);
  // Saved before WSAEnumNetworkEvents can overwrite it, so kWaitFailed reports the wait's own
  // error.
  const DWORD WaitError = GetLastError();
  // Resets the manual-reset socket event and clears what Winsock recorded;
  // the caller's reads and writes find out what happened.
  WSANETWORKEVENTS Happened;
  WSAEnumNetworkEvents(Sock(Native()), SockEvent.Native(), &Happened);

  if (Result == WAIT_OBJECT_0) return kWaitSocketReady;
  // Caller events start at slot 1: WAIT_OBJECT_0 + 3 gives index 2 in Events.
  if (Result > WAIT_OBJECT_0 && Result <= WAIT_OBJECT_0 + Count) return static_cast<int>(Result - WAIT_OBJECT_0 - 1);
  if (Result == WAIT_TIMEOUT) return kWaitTimeout;
  SetLastError(WaitError);
  return kWaitFailed;
}

}  // namespace ostrel
