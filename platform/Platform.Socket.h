#pragma once
// TCP sockets for the listener, the sessions and the command-line client.
//
// Windows: Winsock 2 (ws2_32). Linux: BSD sockets.
//
// Failures come back as the platform's own socket error number (a WSA code on
// Windows, errno on Linux), read right after the failing call; 0 means
// success. Portable code does not compare these numbers: it asks the
// predicates below, and shows a number to the user only as the number it is.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/Platform.Event.h"
#include "platform/Platform.Handle.h"

namespace ostrel {

#ifdef _WIN32
using TNativeSocket = uint64_t;  // SOCKET
inline constexpr TNativeSocket kNoSocket = ~TNativeSocket{0};  // INVALID_SOCKET
#else
using TNativeSocket = int;  // file descriptor
inline constexpr TNativeSocket kNoSocket = -1;
#endif

struct TSocketTraits {
  using THandle = TNativeSocket;
  static constexpr THandle Invalid() noexcept { return kNoSocket; }
  static void Close(THandle Socket) noexcept;  // closesocket / close
};

enum class TAddressFamily { afInet, afInet6 };
enum class TShutdownHow { shReceive, shSend, shBoth };

// An IPv4 or IPv6 address: what the resolver gives, the ICMP service takes
// and the trace shows.
struct TResolvedAddress {
  TAddressFamily Family = TAddressFamily::afInet;
  uint8_t Bytes[16] = {};  // IPv4 in the first 4 bytes; network order
  uint32_t ScopeId = 0;    // IPv6 only
};

// The unspecified address of a family (0.0.0.0 or ::), and its loopback
// address (127.0.0.1 or ::1).
inline TResolvedAddress AnyAddress(TAddressFamily Family) {
  TResolvedAddress Address;
  Address.Family = Family;
  return Address;
}
inline TResolvedAddress LoopbackAddress(TAddressFamily Family) {
  TResolvedAddress Address = AnyAddress(Family);
  if (Family == TAddressFamily::afInet6) {
    Address.Bytes[15] = 1;
  } else {
    Address.Bytes[0] = 127;
    Address.Bytes[3] = 1;
  }
  return Address;
}

// The platform's socket address (sockaddr_storage: 128 bytes, 8-byte
// aligned), which portable code holds without the system's headers. The
// backend's static assertions keep the two alike.
struct alignas(8) TSockAddrStorage {
  uint16_t ss_family;  // 2 for IPv4; 23 for IPv6 on Windows, 10 on Linux
  uint8_t pad[126];    // the rest of the family's address structure
};
static_assert(sizeof(TSockAddrStorage) == 128);

// The one way from an address to a socket address: sockaddr_in or
// sockaddr_in6 of Address and Port (host order; for IPv6 flow info 0 and the
// scope id) at the start of Storage, the rest zeroed. Answers its length: 16
// for IPv4, 28 for IPv6.
uint32_t MakeSockAddr(const TResolvedAddress& Address, TSockAddrStorage& Storage, uint16_t Port = 0);

// Socket error predicates.
// Address in use: WSAEADDRINUSE / EADDRINUSE.
bool IsAddressInUse(int Error);
// Access denied: WSAEACCES / EACCES (a port the system reserves).
bool IsAccessDenied(int Error);
// A non-blocking operation that cannot go on now: WSAEWOULDBLOCK / EAGAIN,
// EWOULDBLOCK.
bool IsWouldBlock(int Error);
// Accept lost only the connection it was taking, and the next one can be
// taken at once: the peer reset or abandoned it first (WSAECONNRESET /
// ECONNABORTED), a signal came (WSAEINTR / EINTR), or, on Linux, a network
// error pending on it was passed on (EPROTO, ENETDOWN, ENETUNREACH,
// EHOSTDOWN, EHOSTUNREACH, ENONET, ENOPROTOOPT, EOPNOTSUPP). Every other
// failure, above all running out of descriptors or memory (WSAEMFILE,
// WSAENOBUFS / EMFILE, ENFILE, ENOBUFS, ENOMEM), fails again when tried at
// once.
bool IsConnectionLostBeforeAccept(int Error);

// The calling thread's last socket error (WSAGetLastError / errno), for code
// that calls a library which uses the socket itself (OpenSSL's socket BIO).
// Read it right after that library's call.
int LastSocketError();

// Readies the socket layer once per process. Windows: WSAStartup for version
// 2.2; once it has succeeded, later calls do nothing, and there is no cleanup.
// Linux: nothing to start; SIGPIPE is set to be ignored for the process, so
// that writing to a connection the peer has dropped fails with EPIPE instead
// of ending the agent (OpenSSL writes through its own socket BIO, which cannot
// pass MSG_NOSIGNAL). True when sockets can be used.
// Linux also raises the process's soft limit of open descriptors to its hard
// limit (RaiseDescriptorLimit), since every connection and measurement costs
// a few. Every function here that creates a socket calls it first.
bool EnsureWinsock();

// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to the hard
// limit; true when they are equal afterwards. Windows has no such limit on
// handles or sockets: nothing to do, true.
bool RaiseDescriptorLimit();

// TSocket::WaitActivity's answer when the socket itself is ready; the other
// answers are those of WaitForEvents (an event's index, kWaitTimeout,
// kWaitFailed).
inline constexpr int kWaitSocketReady = -3;

// What a wait on a connected socket looks for besides its events: data to
// read (or the peer's close), and room to write.
struct TSocketInterest {
  bool Read = true;
  bool Write = false;
};

// Keep-alive settings of a connected socket.
struct TKeepAlive {
  int Enabled = 0;          // SO_KEEPALIVE
  int IdleSeconds = 0;      // TCP_KEEPALIVE (3) on Windows, TCP_KEEPIDLE on Linux
  int IntervalSeconds = 0;  // TCP_KEEPINTVL
  int ProbeCount = 0;       // TCP_KEEPCNT
};

// Four setsockopt calls in the order of the fields, each with a 32-bit value;
// the results are ignored, so that a system that refuses one of the TCP
// options still gets the others.
void SetSocketKeepAlive(TNativeSocket Socket, const TKeepAlive& Settings);
// Reads the four options back; a value the system does not report stays -1.
// For tests and diagnostics.
TKeepAlive GetSocketKeepAlive(TNativeSocket Socket);

// The text form of an IPv6 address (16 bytes, network order): InetNtopW on
// Windows, inet_ntop on Linux. False when the system cannot convert it.
bool Ipv6AddressText(const uint8_t (&Address)[16], std::string& Text);

// A move-only TCP socket. Every operation that can fail answers 0 or the
// socket error; the socket is left as it was except where stated.
class TSocket {
public:
  TSocket() = default;
  // Takes ownership of an open socket of the given family.
  TSocket(TNativeSocket Socket, TAddressFamily Family) : FSocket(Socket), FFamily(Family) {}

  // A new TCP socket (SOCK_STREAM, IPPROTO_TCP), not inherited by child
  // processes. Invalid on failure, with the error in Error.
  static TSocket OpenTcp(TAddressFamily Family, int& Error);

  TNativeSocket Native() const noexcept { return FSocket.Get(); }
  bool Valid() const noexcept { return FSocket.Valid(); }
  explicit operator bool() const noexcept { return Valid(); }
  TAddressFamily Family() const noexcept { return FFamily; }
  // Gives the socket up without closing it.
  TNativeSocket Release() noexcept { return FSocket.Release(); }
  void Close() noexcept { FSocket.Reset(); }

  // The listening socket must not share its port with another listening
  // socket, so that a port another program serves makes Bind fail.
  // Windows: SO_EXCLUSIVEADDRUSE = 1. Linux: SO_REUSEADDR = 1, which still
  // refuses a port on which anyone listens, but lets a restarted agent bind a
  // port that its previous run left with connections in TIME_WAIT. Never
  // SO_REUSEPORT, which would share the port.
  int SetExclusiveAddressUse();
  // IPV6_V6ONLY; 0 lets one IPv6 socket also accept IPv4 clients.
  int SetV6Only(bool V6Only);
  // Binds to the unspecified address of the socket's family (every local
  // address) and Port in host order; 0 lets the system choose.
  int Bind(uint16_t Port);
  // Binds to 127.0.0.1 or ::1 (tests and local tools).
  int BindLoopback(uint16_t Port);
  int Listen(int Backlog);
  // The bound port in host order; 0 when the system cannot tell.
  uint16_t LocalPort() const;

  // Waits up to TimeoutMs until the socket is readable (for a listening
  // socket: a connection can be accepted). 1 ready, 0 time-out, -1 failure.
  int WaitReadable(uint32_t TimeoutMs) const;
  // Takes one pending connection without asking for the peer's address. The
  // new socket is blocking and has this socket's family. Invalid on failure,
  // with the error in *Error when given.
  TSocket Accept(int* Error = nullptr) const;
  // Blocking connect to 127.0.0.1 or ::1 (by the socket's family) at Port.
  int ConnectLoopback(uint16_t Port);

  int SetNonBlocking(bool NonBlocking);
  // TCP_NODELAY: a write goes out at once instead of waiting for the
  // acknowledgement of the previous one. Our writes are whole batches of
  // lines already, so holding them back only adds delay (up to the peer's
  // delayed-ACK time, about 40 ms).
  int SetNoDelay();
  // Count receives the bytes moved. A would-block answer is an error for which
  // IsWouldBlock holds. Receive answers 0 with Count 0 when the peer has closed
  // its side. Linux sends with MSG_NOSIGNAL.
  int Send(const void* Buffer, std::size_t Length, std::size_t& Count);
  int Receive(void* Buffer, std::size_t Length, std::size_t& Count);
  int Shutdown(TShutdownHow How);

  // The session loop's readiness: bind the socket to SockEvent, a
  // manual-reset event, once, then wait with WaitActivity as often as needed.
  //
  // Windows: WSAEventSelect with FD_READ | FD_WRITE | FD_CLOSE (0x23), which
  // also makes the socket non-blocking; the socket layer sets SockEvent.
  // Linux: makes the socket non-blocking; SockEvent is not used (the wait
  // polls the socket itself).
  int SelectEvents(TEvent& SockEvent);
  // Waits until the socket is ready as Interest says (readable or closed;
  // writable), until one of Events is set, or until TimeoutMs has passed. A
  // broken connection (reset, error) ends the wait whatever the interest;
  // the peer's orderly close counts as readable. Returns
  // kWaitSocketReady, the index of the first set event (an auto-reset one is
  // consumed), kWaitTimeout, or kWaitFailed (also for more than
  // kMaxWaitEvents - 1 events). The socket wins over the events: they stay
  // as they are when the socket is ready, so no wake-up is lost. Ask for
  // Write while output waits for room; leave Read out while the caller does
  // not want to read.
  //
  // Windows: WaitForMultipleObjects over SockEvent and Events; afterwards,
  // whatever ended the wait, WSAEnumNetworkEvents resets SockEvent and clears
  // the recorded network events. The interest is not needed there: FD_READ
  // is signalled again only after a read, FD_WRITE only once after the
  // selection and then after a send that would have blocked, so an unwanted
  // kind of readiness ends one wait at most.
  // Linux: poll over the socket (POLLIN and POLLOUT as asked) and the
  // events' descriptors.
  //
  // Callers read and write until the operation would block before they wait:
  // on Windows, readiness recorded before the previous wait ended is not
  // reported again.
  int WaitActivity(TEvent& SockEvent, TEvent* const* Events, std::size_t Count, TSocketInterest Interest,
                   uint32_t TimeoutMs);
  int WaitActivity(TEvent& SockEvent, std::initializer_list<TEvent*> Events, TSocketInterest Interest,
                   uint32_t TimeoutMs) {
    return WaitActivity(SockEvent, Events.begin(), Events.size(), Interest, TimeoutMs);
  }

private:
  TScopedHandle<TSocketTraits> FSocket;
  TAddressFamily FFamily = TAddressFamily::afInet;
};

}  // namespace ostrel
