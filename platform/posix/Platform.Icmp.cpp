#include "platform/Platform.Icmp.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Platform.Clock.h"
#include "platform/Platform.Error.h"
#include "platform/Platform.Socket.h"
#include "platform/Platform.Thread.h"
#include "platform/posix/Platform.IcmpParse.h"
#include "platform/posix/Platform.Posix.h"

namespace ostrel {

namespace {

// Errno values relied on here:
// - socket(): EACCES when the user's group is outside
//   net.ipv4.ping_group_range (datagram sockets) or the user lacks
//   CAP_NET_RAW (raw sockets, EPERM as well); EAFNOSUPPORT and
//   EPROTONOSUPPORT on kernels without ICMP datagram sockets or without IPv6.
// - recvmsg(): EAGAIN / EWOULDBLOCK once a queue is empty, EINTR. Any other
//   error of an ordinary read is the socket's pending error (sk_err, set by
//   an ICMP error): the read consumes it, and reading goes on.
// - sendto(): on a datagram socket with IP_RECVERR every ICMP error also
//   becomes the socket's pending error (sk_err), and the next send fails
//   with it (EHOSTUNREACH, ENETUNREACH, ...) without sending, clearing it.
//   Reading the error queue sets it again while records remain. So a failed
//   send is tried again a few times before the request counts as failed.
// - poll(): EINTR.

// A completion round reads at most this many datagrams per queue, so that a
// flood of foreign ICMP on a raw socket cannot hold off the time-outs.
constexpr int kReadsPerRound = 64;
// The largest ICMP message an IP packet can carry, and room for the IPv4
// header of raw sockets.
constexpr std::size_t kReceiveBufferSize = 65536;
// The payload of one request; sendto refuses larger datagrams anyway.
constexpr std::size_t kMaxPayload = 65000;
// The completion thread needs little stack: its buffers live on the heap.
constexpr std::size_t kCompletionStackSize = 128 * 1024;
// A poll that fails for lack of memory is retried after this pause.
constexpr int kPollRetryMs = 10;
// Sends of one request: a pending error from earlier requests' ICMP errors
// costs one failed attempt each.
constexpr int kSendAttempts = 8;

class TSocketEchoProbe;

// The requests in flight by sequence number. Shared by the service, its
// completion thread and its probes, so that a probe destroyed before or after
// the service still finds the table it has to leave.
struct TEchoTable {
  std::mutex FLock;
  std::unordered_map<uint16_t, TSocketEchoProbe*> FInFlight;
};

class TSocketEchoProbe final : public TEchoProbe {
public:
  TSocketEchoProbe(std::shared_ptr<TEchoTable> Table, TAddressFamily Family) : FTable(std::move(Table)) {
    FResponder.Family = Family;
  }
  ~TSocketEchoProbe() override {
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    if (FInFlight) FTable->FInFlight.erase(FSequence);
  }

  const std::shared_ptr<TEchoTable> FTable;
  // Guarded by the table's lock.
  bool FInFlight = false;
  bool FCompleted = false;  // the last request has ended (or was not sent)
  uint16_t FSequence = 0;
  uint64_t FDeadlineMs = 0;
  bool FHasRecord = false;
  uint32_t FStatus = kIcmpTimedOut;
  TResolvedAddress FResponder;
};

class TSocketIcmpEcho;

class TEchoCompletion final : public TThread {
public:
  explicit TEchoCompletion(TSocketIcmpEcho& Owner) : TThread(kCompletionStackSize), FOwner(Owner) {}
  ~TEchoCompletion() override { WaitFor(); }

protected:
  void Execute() override;

private:
  TSocketIcmpEcho& FOwner;
};

class TSocketIcmpEcho final : public IIcmpEcho {
public:
  TSocketIcmpEcho(TAddressFamily Family, TIcmpSocketKind Kind, TFd Socket,
                  uint16_t Identifier)
      : FFamily(Family),
        FKind(Kind),
        FIdentifier(Identifier),
        FSocket(std::move(Socket)),
        FTable(std::make_shared<TEchoTable>()),
        FReceiveBuffer(kReceiveBufferSize) {}

  ~TSocketIcmpEcho() override {
    if (FCompletion) {
      FCompletion->Terminate();
      FWake.Set();
      FCompletion->WaitFor();
    }
    // What is still in flight ends here as unanswered, so that a probe that
    // outlives the service counts as completed.
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    for (auto& [Sequence, Probe] : FTable->FInFlight) Finish(*Probe, false, kIcmpTimedOut, nullptr);
    FTable->FInFlight.clear();
  }

  // Throws ESystemError when the thread cannot be created.
  void Start() {
    FCompletion = std::make_unique<TEchoCompletion>(*this);
    FCompletion->Start();
  }

  TIcmpSocketKind Kind() const { return FKind; }

  std::unique_ptr<TEchoProbe> NewProbe(std::size_t) override {
    // The reply record lives in the probe itself; a buffer size matters only
    // to the Windows service.
    return std::make_unique<TSocketEchoProbe>(FTable, FFamily);
  }

  TEchoStart Send(TEchoProbe& ProbeBase, const TResolvedAddress& Target, uint8_t Ttl,
                  std::span<const uint8_t> Payload, uint32_t TimeoutMs) override {
    TSocketEchoProbe* Probe = Ours(ProbeBase);
    if (!Probe) return TEchoStart::esFailed;
    {
      std::lock_guard<std::mutex> Guard(FTable->FLock);
      if (Probe->FInFlight) {
        FTable->FInFlight.erase(Probe->FSequence);
        Probe->FInFlight = false;
      }
      Probe->FCompleted = false;
      Probe->FHasRecord = false;
      Probe->FResponder = TResolvedAddress{};
      Probe->FResponder.Family = FFamily;
      uint16_t Sequence = 0;
      if (Target.Family == FFamily && Payload.size() <= kMaxPayload && FreeSequence(Sequence) && SetTtl(Ttl) &&
          SendRequest(Target, Sequence, Payload)) {
        Probe->FInFlight = true;
        Probe->FSequence = Sequence;
        Probe->FDeadlineMs = MonotonicMs() + TimeoutMs;
        Probe->FStatus = kIcmpTimedOut;
        FTable->FInFlight.emplace(Sequence, Probe);
      } else {
        Probe->FStatus = kIcmpGeneralFailure;
        Probe->FCompleted = true;
        return TEchoStart::esFailed;
      }
    }
    // The completion thread may sleep towards a later deadline.
    FWake.Set();
    return TEchoStart::esPending;
  }

  bool Completed(TEchoProbe& ProbeBase) override {
    TSocketEchoProbe* Probe = Ours(ProbeBase);
    if (!Probe) return false;
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    return Probe->FCompleted;
  }

  int WaitAny(TEchoProbe* const* Probes, std::size_t Count, uint32_t TimeoutMs) override {
    if (Count == 0 || Count > kMaxWaitEvents) return kWaitFailed;
    for (std::size_t I = 0; I < Count; ++I)
      if (!Ours(*Probes[I])) return kWaitFailed;
    const uint64_t Deadline = TimeoutMs == kWaitInfinite ? UINT64_MAX : MonotonicMs() + TimeoutMs;
    for (;;) {
      {
        std::lock_guard<std::mutex> Guard(FTable->FLock);
        for (std::size_t I = 0; I < Count; ++I)
          if (static_cast<TSocketEchoProbe*>(Probes[I])->FCompleted) return static_cast<int>(I);
      }
      const uint64_t Now = MonotonicMs();
      if (Now >= Deadline) return kWaitTimeout;
      // Set by every completion after the look above, so none is missed; a
      // completion of another probe only costs another look.
      const uint64_t Left = Deadline - Now;
      const int Woke = WaitForEvents({&FCompleted}, Left >= kWaitInfinite ? kWaitInfinite - 1 : static_cast<uint32_t>(Left));
      if (Woke == kWaitFailed) return kWaitFailed;
    }
  }

  bool Reply(TEchoProbe& ProbeBase, TEchoReply& Reply) override {
    Reply = TEchoReply{};
    Reply.Responder.Family = FFamily;
    TSocketEchoProbe* Probe = Ours(ProbeBase);
    if (!Probe) {
      Reply.Status = kIcmpGeneralFailure;
      return false;
    }
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    if (Probe->FInFlight) return false;  // not completed yet: no answer so far
    Reply.Status = Probe->FStatus;
    if (!Probe->FHasRecord) return false;
    Reply.Responder = Probe->FResponder;
    return true;
  }

  // The completion thread's body.
  void RunCompletion(const TThread& Thread) {
    TThread::SetCurrentName("Ostrel-Icmp");
    while (!Thread.Terminated()) {
      pollfd Fds[2] = {{FSocket.Get(), POLLIN, 0}, {FWake.Native(), POLLIN, 0}};
      const int Ready = poll(Fds, 2, MsToNextDeadline());
      const int Error = errno;
      if (Ready < 0 && Error != EINTR) poll(nullptr, 0, kPollRetryMs);
      if (Ready > 0) {
        if (Fds[1].revents & POLLIN) FWake.Reset();
        // POLLERR: the error queue holds records (datagram sockets), or the
        // socket has a pending error, which the next ordinary read consumes.
        if (Fds[0].revents & POLLERR) ReadErrorQueue();
        if (Fds[0].revents & (POLLIN | POLLERR)) ReadDatagrams();
      }
      ExpireRequests();
    }
  }

private:
  // A probe of this service, or null.
  TSocketEchoProbe* Ours(TEchoProbe& Probe) const {
    auto* Socket = dynamic_cast<TSocketEchoProbe*>(&Probe);
    return Socket && Socket->FTable == FTable ? Socket : nullptr;
  }

  // Completes a probe; the table's lock is held and the probe has left the
  // table (or is leaving it).
  void Finish(TSocketEchoProbe& Probe, bool HasRecord, uint32_t Status, const TResolvedAddress* Responder) {
    Probe.FInFlight = false;
    Probe.FCompleted = true;
    Probe.FHasRecord = HasRecord;
    Probe.FStatus = Status;
    if (Responder) Probe.FResponder = *Responder;
    FCompleted.Set();
  }

  // A sequence number no request in flight uses; the table's lock is held.
  bool FreeSequence(uint16_t& Sequence) {
    for (uint32_t Tries = 0; Tries <= 0xFFFF; ++Tries) {
      Sequence = FNextSequence++;
      if (!FTable->FInFlight.contains(Sequence)) return true;
    }
    return false;
  }

  // The TTL or hop limit for the next datagram; 0 gives the system's default
  // back (-1 to the kernel). Set only when it changes: the probes of one hop
  // share it. The table's lock is held, so no other send slips in between.
  bool SetTtl(uint8_t Ttl) {
    const int Value = Ttl == 0 ? -1 : Ttl;
    if (Value == FCurrentTtl) return true;
    const bool Six = FFamily == TAddressFamily::afInet6;
    if (setsockopt(FSocket.Get(), Six ? IPPROTO_IPV6 : IPPROTO_IP, Six ? IPV6_UNICAST_HOPS : IP_TTL, &Value,
                   sizeof Value) != 0)
      return false;
    FCurrentTtl = Value;
    return true;
  }

  bool SendRequest(const TResolvedAddress& Target, uint16_t Sequence, std::span<const uint8_t> Payload) {
    const std::vector<uint8_t> Message = BuildEchoRequest(FFamily, FIdentifier, Sequence, Payload);
    // The service's family decides, whatever the target says.
    TResolvedAddress Address = Target;
    Address.Family = FFamily;
    TSockAddrStorage To;
    const auto ToSize = static_cast<socklen_t>(MakeSockAddr(Address, To));
    // A failure that stays (no route, a full send buffer, ...) fails this
    // request only.
    for (int Attempt = 0; Attempt < kSendAttempts; ++Attempt) {
      const ssize_t Sent = sendto(FSocket.Get(), Message.data(), Message.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&To), ToSize);
      if (Sent == static_cast<ssize_t>(Message.size())) return true;
    }
    return false;
  }

  // Raw sockets see every echo reply and error of the host: ours carry our
  // identifier. A datagram socket gets only its own, whose identifier the
  // kernel chose.
  bool IsOurs(const TEchoAnswer& Answer) const {
    return FKind == TIcmpSocketKind::skDatagram || Answer.Identifier == FIdentifier;
  }

  void Complete(const TEchoAnswer& Answer, const TResolvedAddress& Responder) {
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    CompleteLocked(Answer, Responder);
  }

  void CompleteLocked(const TEchoAnswer& Answer, const TResolvedAddress& Responder) {
    if (!IsOurs(Answer)) return;
    const auto It = FTable->FInFlight.find(Answer.Sequence);
    if (It == FTable->FInFlight.end()) return;  // late, or someone else's
    TSocketEchoProbe& Probe = *It->second;
    FTable->FInFlight.erase(It);
    Finish(Probe, true, Answer.Status, &Responder);
  }

  void ReadDatagrams() {
    const bool WithIpHeader = FKind == TIcmpSocketKind::skRaw && FFamily == TAddressFamily::afInet;
    for (int Read = 0; Read < kReadsPerRound; ++Read) {
      sockaddr_storage From{};
      iovec Io{FReceiveBuffer.data(), FReceiveBuffer.size()};
      msghdr Message{};
      Message.msg_name = &From;
      Message.msg_namelen = sizeof From;
      Message.msg_iov = &Io;
      Message.msg_iovlen = 1;
      const ssize_t Size = recvmsg(FSocket.Get(), &Message, MSG_DONTWAIT);
      const int Error = errno;
      if (Size < 0) {
        if (Error == EAGAIN || Error == EWOULDBLOCK) return;
        continue;  // EINTR, or the pending socket error just consumed
      }
      const std::span<const uint8_t> Datagram(FReceiveBuffer.data(), static_cast<std::size_t>(Size));
      const auto Answer = ParseIcmpDatagram(FFamily, WithIpHeader, Datagram);
      if (!Answer) continue;
      // The sender: the target for an echo reply, the reporting router for
      // an error that a raw socket reads.
      const std::span<const uint8_t> Sender(reinterpret_cast<const uint8_t*>(&From), Message.msg_namelen);
      TResolvedAddress Responder;
      AddressFromSockaddr(FFamily, Sender, Responder);
      Complete(*Answer, Responder);
    }
  }

  void ReadErrorQueue() {
    const int Level = FFamily == TAddressFamily::afInet6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int Type = FFamily == TAddressFamily::afInet6 ? IPV6_RECVERR : IP_RECVERR;
    // Each record taken re-arms the pending error while others remain
    // (see sendto above): sends wait until the queue is read.
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    for (int Read = 0; Read < kReadsPerRound; ++Read) {
      alignas(cmsghdr) uint8_t Control[512];
      iovec Io{FReceiveBuffer.data(), FReceiveBuffer.size()};
      msghdr Message{};
      Message.msg_iov = &Io;
      Message.msg_iovlen = 1;
      Message.msg_control = Control;
      Message.msg_controllen = sizeof Control;
      const ssize_t Size = recvmsg(FSocket.Get(), &Message, MSG_ERRQUEUE | MSG_DONTWAIT);
      const int Error = errno;
      if (Size < 0) {
        if (Error == EINTR) continue;
        return;  // EAGAIN: the queue is empty
      }
      const std::span<const uint8_t> Original(FReceiveBuffer.data(), static_cast<std::size_t>(Size));
      for (cmsghdr* Header = CMSG_FIRSTHDR(&Message); Header; Header = CMSG_NXTHDR(&Message, Header)) {
        if (Header->cmsg_level != Level || Header->cmsg_type != Type) continue;
        const std::span<const uint8_t> Data(CMSG_DATA(Header), Header->cmsg_len - CMSG_LEN(0));
        TResolvedAddress Offender;
        if (const auto Answer = ParseQueuedError(FFamily, Data, Original, Offender)) CompleteLocked(*Answer, Offender);
      }
    }
  }

  // Poll's time-out: the time to the earliest deadline, -1 with nothing in
  // flight (a send wakes the thread).
  int MsToNextDeadline() {
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    if (FTable->FInFlight.empty()) return -1;
    uint64_t Earliest = UINT64_MAX;
    for (const auto& [Sequence, Probe] : FTable->FInFlight)
      if (Probe->FDeadlineMs < Earliest) Earliest = Probe->FDeadlineMs;
    const uint64_t Now = MonotonicMs();
    if (Earliest <= Now) return 0;
    const uint64_t Left = Earliest - Now;
    // Longer waits end early and are taken up again by the loop.
    return Left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(Left);
  }

  void ExpireRequests() {
    std::lock_guard<std::mutex> Guard(FTable->FLock);
    const uint64_t Now = MonotonicMs();
    for (auto It = FTable->FInFlight.begin(); It != FTable->FInFlight.end();) {
      if (It->second->FDeadlineMs <= Now) {
        Finish(*It->second, false, kIcmpTimedOut, nullptr);
        It = FTable->FInFlight.erase(It);
      } else {
        ++It;
      }
    }
  }

  const TAddressFamily FFamily;
  const TIcmpSocketKind FKind;
  const uint16_t FIdentifier;  // raw sockets only
  TFd FSocket;
  TEvent FWake{TEventReset::erManual};
  // Set whenever one of the probes completes; the one thread that drives the
  // service takes it in WaitAny.
  TEvent FCompleted{TEventReset::erAuto};
  const std::shared_ptr<TEchoTable> FTable;
  // Guarded by the table's lock.
  uint16_t FNextSequence = 0;
  int FCurrentTtl = -1;  // the kernel's default
  // The completion thread's alone.
  std::vector<uint8_t> FReceiveBuffer;
  // Last, so that it ends before the rest goes.
  std::unique_ptr<TEchoCompletion> FCompletion;
};

void TEchoCompletion::Execute() { FOwner.RunCompletion(*this); }

// An identifier for a raw socket's requests. Services of this process get
// different ones (an odd step walks all 65536 values before it repeats), and
// the process id sets them apart from other programs' raw pings.
uint16_t NewRawIdentifier() {
  static std::atomic<uint32_t> Count{0};
  return static_cast<uint16_t>(static_cast<uint32_t>(getpid()) + 0x9E37u * Count.fetch_add(1));
}

// A raw socket would hand us every ICMP message of the host; let through only
// the kinds that answer or end an echo request. The identifier check makes
// this an economy, not a safeguard, so a refusal is not fatal.
void FilterRawSocket(int Fd, TAddressFamily Family) {
  if (Family == TAddressFamily::afInet6) {
    icmp6_filter Filter;
    ICMP6_FILTER_SETBLOCKALL(&Filter);
    for (uint8_t Type : {kIcmp6TypeEchoReply, kIcmp6TypeDestUnreachable, kIcmp6TypePacketTooBig,
                         kIcmp6TypeTimeExceeded, kIcmp6TypeParameterProblem})
      ICMP6_FILTER_SETPASS(Type, &Filter);
    setsockopt(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &Filter, sizeof Filter);
  } else {
    icmp_filter Filter;  // a set bit blocks its type
    Filter.data = ~((1u << kIcmpTypeEchoReply) | (1u << kIcmpTypeDestUnreachable) | (1u << kIcmpTypeTimeExceeded) |
                    (1u << kIcmpTypeParameterProblem));
    setsockopt(Fd, SOL_RAW, ICMP_FILTER, &Filter, sizeof Filter);
  }
}

}  // namespace

std::unique_ptr<IIcmpEcho> OpenIcmpEchoSocket(TAddressFamily Family, TIcmpSocketKind Kind, uint32_t& Error) {
  const bool Six = Family == TAddressFamily::afInet6;
  const bool Raw = Kind == TIcmpSocketKind::skRaw;
  const int Fd = socket(Six ? AF_INET6 : AF_INET, (Raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        Six ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
  Error = LastSystemError();
  if (Fd < 0) return nullptr;
  TFd Socket(Fd);
  if (Raw) {
    // Errors arrive as ordinary ICMP messages; IP_RECVERR would queue each a
    // second time on the error queue.
    FilterRawSocket(Fd, Family);
  } else {
    // Time exceeded and unreachable reach a datagram socket only this way.
    const int On = 1;
    const int Result = setsockopt(Fd, Six ? IPPROTO_IPV6 : IPPROTO_IP, Six ? IPV6_RECVERR : IP_RECVERR, &On, sizeof On);
    Error = LastSystemError();
    if (Result != 0) return nullptr;
  }
  try {
    auto Echo = std::make_unique<TSocketIcmpEcho>(Family, Kind, std::move(Socket), Raw ? NewRawIdentifier() : 0);
    Echo->Start();
    Error = 0;
    return Echo;
  } catch (const ESystemError& Failure) {
    Error = Failure.Code();
    return nullptr;
  }
}

std::optional<TIcmpSocketKind> IcmpSocketKindOf(const IIcmpEcho& Echo) {
  if (const auto* Socket = dynamic_cast<const TSocketIcmpEcho*>(&Echo)) return Socket->Kind();
  return std::nullopt;
}

std::unique_ptr<IIcmpEcho> OpenIcmpEcho(TAddressFamily Family, uint32_t& Error) {
  if (auto Echo = OpenIcmpEchoSocket(Family, TIcmpSocketKind::skDatagram, Error)) return Echo;
  // Datagram sockets not permitted for this user (EACCES, EPERM) or not
  // built into the kernel (EAFNOSUPPORT, EPROTONOSUPPORT): a raw socket may
  // still be allowed. Other failures would hit a raw socket as well.
  if (Error != EACCES && Error != EPERM && Error != EAFNOSUPPORT && Error != EPROTONOSUPPORT) return nullptr;
  const uint32_t DatagramError = Error;
  if (auto Echo = OpenIcmpEchoSocket(Family, TIcmpSocketKind::skRaw, Error)) return Echo;
  // Without CAP_NET_RAW (EPERM, EACCES from some security modules) the raw
  // refusal is expected; the datagram socket's says what to change.
  if (Error == EPERM || Error == EACCES) Error = DatagramError;
  return nullptr;
}

bool IcmpAllowed() {
  // OpenIcmpEcho's order without its service: the datagram socket, then the
  // raw one. EACCES from the first is the group range; any other failure is
  // not the user's to mend and shows in the measurements' errors.
  const int Datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (Datagram >= 0) {
    close(Datagram);
    return true;
  }
  if (errno != EACCES) return true;
  const int Raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (Raw < 0) return false;
  close(Raw);
  return true;
}

}  // namespace ostrel
