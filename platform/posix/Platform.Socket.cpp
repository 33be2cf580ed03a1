/*
 * Implements the POSIX side of the socket layer. TSocket methods wrap descriptor calls and return
 * errno values, 0 on success, instead of throwing, and helpers build sockaddr records from
 * TResolvedAddress and sort error codes into kinds. EnsureWinsock runs a one-time process setup
 * that raises the descriptor limit and ignores SIGPIPE; OpenTcp calls it before each socket it
 * makes. WaitActivity polls the socket together with up to kMaxWaitEvents minus one TEvent
 * descriptors, while SelectEvents only switches the socket to non-blocking mode.
 */
#include "platform/Platform.Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/posix/Platform.Poll.h"

namespace ostrel {

// TSockAddrStorage stands for this record.
static_assert(sizeof(sockaddr_storage) == sizeof(TSockAddrStorage) &&
              alignof(sockaddr_storage) == alignof(TSockAddrStorage));
// Code that reads ss_family through TSockAddrStorage sees the same bytes as the system record.
static_assert(offsetof(sockaddr_storage, ss_family) == offsetof(TSockAddrStorage, ss_family));

namespace {

// Any family other than afInet6 maps to AF_INET.
int Domain(TAddressFamily Family) { return Family == TAddressFamily::afInet6 ? AF_INET6 : AF_INET; }

const sockaddr* AsSockAddr(const TSockAddrStorage& Storage) { return reinterpret_cast<const sockaddr*>(&Storage); }

// The unspecified or the loopback address of the family, with Port.
int BindTo(int Fd, TAddressFamily Family, uint16_t Port, bool Loopback) {
  TSockAddrStorage Address;
  // Loopback false binds to every local address of the family, and port 0 lets the system pick
  // one.
  const uint32_t Size = MakeSockAddr(Loopback ? LoopbackAddress(Family) : AnyAddress(Family), Address, Port);
  if (bind(Fd, AsSockAddr(Address), Size) == 0) return 0;
  return errno;
}

int SetIntOption(int Fd, int Level, int Name, int Value) {
  if (setsockopt(Fd, Level, Name, &Value, sizeof Value) == 0) return 0;
  return errno;
}

int GetIntOption(int Fd, int Level, int Name) {
  int Value = 0;
  socklen_t Size = sizeof Value;
  // Returns -1 both when the call fails and when the result has another size.
  if (getsockopt(Fd, Level, Name, &Value, &Size) != 0 || Size != sizeof Value) return -1;
  return Value;
}

}  // namespace

// The result of close is ignored.
void TSocketTraits::Close(THandle Socket) noexcept { close(Socket); }

uint32_t MakeSockAddr(const TResolvedAddress& Address, TSockAddrStorage& Storage, uint16_t Port) {
  // Storage is zeroed first, so bytes past the shorter record stay zero. The return value is 16
  // for IPv4 and 28 for IPv6, and any family other than afInet6 is written as IPv4.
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

bool IsAddressInUse(int Error) { return Error == EADDRINUSE; }
bool IsAccessDenied(int Error) { return Error == EACCES; }
// EAGAIN and EWOULDBLOCK are one number on Linux; the second test keeps other
// systems right.
bool IsWouldBlock(int Error) { return Error == EAGAIN || Error == EWOULDBLOCK; }
// True for EINTR and for codes that concern one pending connection rather than the listening
// socket, so accepting can go on.
bool IsConnectionLostBeforeAccept(int Error) {
  switch (Error) {
    case ECONNABORTED: case EINTR: case EPROTO: case ENETDOWN: case ENETUNREACH:
    case EHOSTDOWN: case EHOSTUNREACH: case ENONET: case ENOPROTOOPT: case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}
int LastSocketError() { return errno; }

bool RaiseDescriptorLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return false;
  // Raising only the soft limit up to the hard one needs no privilege.
  if (Limit.rlim_cur == Limit.rlim_max) return true;
  Limit.rlim_cur = Limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &Limit) == 0;
}

bool EnsureWinsock() {
  // The initializer of a function-local static runs once, even with concurrent first callers, so
  // the setup is not repeated; the result is always true.
  static const bool Ready = [] {
    // The usual soft limit of 1024 is for programs that still use select();
    // this one polls, and 32 clients with a measurement each need more.
    RaiseDescriptorLimit();
    struct sigaction Current {};
    // Only the default action is replaced, so a handler the program installed stays. Writes to a
    // closed peer then fail with EPIPE instead of ending the process.
    if (sigaction(SIGPIPE, nullptr, &Current) == 0 && Current.sa_handler == SIG_DFL) {
      struct sigaction Ignore {};
      Ignore.sa_handler = SIG_IGN;
      sigemptyset(&Ignore.sa_mask);
      sigaction(SIGPIPE, &Ignore, nullptr);
    }
    return true;
  }();
  return Ready;
}

void SetSocketKeepAlive(TNativeSocket Socket, const TKeepAlive& Settings) {
  // Each result is ignored, so one option that fails leaves the others applied.
  SetIntOption(Socket, SOL_SOCKET, SO_KEEPALIVE, Settings.Enabled);
  SetIntOption(Socket, IPPROTO_TCP, TCP_KEEPIDLE, Settings.IdleSeconds);
  SetIntOption(Socket, IPPROTO_TCP, TCP_KEEPINTVL, Settings.IntervalSeconds);
  SetIntOption(Socket, IPPROTO_TCP, TCP_KEEPCNT, Settings.ProbeCount);
}

TKeepAlive GetSocketKeepAlive(TNativeSocket Socket) {
  TKeepAlive Settings;
  // A field whose option cannot be read holds -1.
  Settings.Enabled = GetIntOption(Socket, SOL_SOCKET, SO_KEEPALIVE);
  Settings.IdleSeconds = GetIntOption(Socket, IPPROTO_TCP, TCP_KEEPIDLE);
  Settings.IntervalSeconds = GetIntOption(Socket, IPPROTO_TCP, TCP_KEEPINTVL);
  Settings.ProbeCount = GetIntOption(Socket, IPPROTO_TCP, TCP_KEEPCNT);
  return Settings;
}

bool Ipv6AddressText(const uint8_t (&Address)[16], std::string& Text) {
  char Buffer[64];
  if (!inet_ntop(AF_INET6, Address, Buffer, sizeof Buffer)) return false;
  Text = Buffer;
  return true;
}

TSocket TSocket::OpenTcp(TAddressFamily Family, int& Error) {
  EnsureWinsock();
  // SOCK_CLOEXEC keeps the descriptor out of programs started through exec, with no window between
  // creating the socket and setting the flag.
  const int Fd = socket(Domain(Family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  Error = Fd < 0 ? errno : 0;
  return Fd < 0 ? TSocket() : TSocket(Fd, Family);
}

int TSocket::SetExclusiveAddressUse() { return SetIntOption(Native(), SOL_SOCKET, SO_REUSEADDR, 1); }

int TSocket::SetV6Only(bool V6Only) { return SetIntOption(Native(), IPPROTO_IPV6, IPV6_V6ONLY, V6Only ? 1 : 0); }

int TSocket::Bind(uint16_t Port) { return BindTo(Native(), FFamily, Port, false); }

int TSocket::BindLoopback(uint16_t Port) { return BindTo(Native(), FFamily, Port, true); }

int TSocket::Listen(int Backlog) {
  if (listen(Native(), Backlog) == 0) return 0;
  return errno;
}

// After binding port 0 this gives the port the system picked; it returns 0 on failure or for
// another family.
uint16_t TSocket::LocalPort() const {
  sockaddr_storage Address{};
  socklen_t Size = sizeof Address;
  if (getsockname(Native(), reinterpret_cast<sockaddr*>(&Address), &Size) != 0) return 0;
  if (Address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(Address).sin6_port);
  if (Address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(Address).sin_port);
  return 0;
}

int TSocket::WaitReadable(uint32_t TimeoutMs) const {
  pollfd Fd{Native(), POLLIN, 0};
  const int Ready = PollUntil(&Fd, 1, TPollDeadline(TimeoutMs));
  // Returns 1 also for a hangup or error, because Ready counts any reported event.
  if (Ready < 0 || (Fd.revents & POLLNVAL)) return -1;
  return Ready > 0 ? 1 : 0;
}

TSocket TSocket::Accept(int* Error) const {
  // Null address arguments mean the peer's address is not fetched.
  const int Fd = accept4(Native(), nullptr, nullptr, SOCK_CLOEXEC);
  const int Code = Fd < 0 ? errno : 0;
  if (Error) *Error = Code;
  return Fd < 0 ? TSocket() : TSocket(Fd, FFamily);
}

int TSocket::ConnectLoopback(uint16_t Port) {
  TSockAddrStorage Address;
  const uint32_t Size = MakeSockAddr(LoopbackAddress(FFamily), Address, Port);
  // On a non-blocking socket this usually returns EINPROGRESS rather than 0.
  if (connect(Native(), AsSockAddr(Address), Size) == 0) return 0;
  return errno;
}

int TSocket::SetNonBlocking(bool NonBlocking) {
  const int Flags = fcntl(Native(), F_GETFL);
  if (Flags < 0) return errno;
  // The second fcntl runs only when the flag actually changes; with O_NONBLOCK already set, a true
  // argument makes no call.
  const int Wanted = NonBlocking ? Flags | O_NONBLOCK : Flags & ~O_NONBLOCK;
  if (Wanted != Flags && fcntl(Native(), F_SETFL, Wanted) != 0) return errno;
  return 0;
}

int TSocket::SetNoDelay() {
  const int On = 1;
  if (setsockopt(Native(), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On) == 0) return 0;
  return errno;
}

int TSocket::Send(const void* Buffer, std::size_t Length, std::size_t& Count) {
  Count = 0;
  for (;;) {
    // MSG_NOSIGNAL stops this call from raising SIGPIPE. errno is saved at once, before anything
    // else can change it. Count may come out smaller than Length.
    const ssize_t Sent = send(Native(), Buffer, Length, MSG_NOSIGNAL);
    const int Error = errno;
    if (Sent >= 0) {
      Count = static_cast<std::size_t>(Sent);
      return 0;
    }
    if (Error != EINTR) return Error;
  }
}

int TSocket::Receive(void* Buffer, std::size_t Length, std::size_t& Count) {
  Count = 0;
  for (;;) {
    // A result of 0 with Length above 0 means the peer has closed its side.
    const ssize_t Received = recv(Native(), Buffer, Length, 0);
    const int Error = errno;
    if (Received >= 0) {
      Count = static_cast<std::size_t>(Received);
      return 0;
    }
    if (Error != EINTR) return Error;
  }
}

int TSocket::Shutdown(TShutdownHow How) {
  // Any value other than shReceive and shSend shuts down both directions.
  const int Mode = How == TShutdownHow::shReceive ? SHUT_RD : How == TShutdownHow::shSend ? SHUT_WR : SHUT_RDWR;
  if (shutdown(Native(), Mode) == 0) return 0;
  return errno;
}

int TSocket::SelectEvents(TEvent& /*SockEvent*/) { return SetNonBlocking(true); }

int TSocket::WaitActivity(TEvent& /*SockEvent*/, TEvent* const* Events, std::size_t Count, TSocketInterest Interest,
                          uint32_t TimeoutMs) {
  // The same limit as on Windows, where the socket's event takes one of the
  // 64 wait slots.
  if (Count >= kMaxWaitEvents) {
    errno = EINVAL;
    return kWaitFailed;
  }
  // Fds[0] is the socket and Fds[1..Count] are the events; the check above keeps Count + 1 inside
  // the array.
  pollfd Fds[kMaxWaitEvents];
  // POLLHUP and POLLERR come without being asked for.
  Fds[0] = pollfd{Native(), static_cast<short>((Interest.Read ? POLLIN : 0) | (Interest.Write ? POLLOUT : 0)), 0};
  for (std::size_t I = 0; I < Count; ++I) Fds[I + 1] = pollfd{Events[I]->Native(), POLLIN, 0};

  // The deadline is fixed once, so each pass after an early wake waits only for the time that is
  // left.
  const TPollDeadline Deadline(TimeoutMs);
  for (;;) {
    const int Ready = PollUntil(Fds, Count + 1, Deadline);
    if (Ready < 0) return kWaitFailed;
    if (Ready == 0) {
      // A wait longer than poll can take ends early; go on with the rest.
      if (Deadline.RemainingMs() != 0) continue;
      return kWaitTimeout;
    }
    for (std::size_t I = 0; I <= Count; ++I) {
      // A descriptor that is not open is reported as EBADF.
      if (Fds[I].revents & POLLNVAL) {
        errno = EBADF;
        return kWaitFailed;
      }
    }
    // POLLHUP and POLLERR: closed or broken, which the next read reports.
    if (Fds[0].revents) return kWaitSocketReady;
    for (std::size_t I = 0; I < Count; ++I) {
      // The lowest-numbered ready event whose signal this waiter consumes wins; ConsumeSignal
      // returns false when another waiter took it.
      if ((Fds[I + 1].revents & POLLIN) && ConsumeSignal(*Events[I])) return static_cast<int>(I);
    }
    // Every signal seen went to another waiter first: wait on with the time left.
  }
}

}  // namespace ostrel
