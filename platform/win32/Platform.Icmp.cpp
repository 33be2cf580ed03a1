#include "platform/Platform.Icmp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/win32/Platform.Win32.h"

// MinGW's icmpapi.h lacks IcmpSendEcho2Ex; iphlpapi's import library has it.
// The completion routine is typed as MinGW types it for IcmpSendEcho2 (we
// never pass one).
extern "C" DWORD WINAPI IcmpSendEcho2Ex(HANDLE IcmpHandle, HANDLE Event, FARPROC ApcRoutine, PVOID ApcContext,
                                        IPAddr SourceAddress, IPAddr DestinationAddress, LPVOID RequestData,
                                        WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer,
                                        DWORD ReplySize, DWORD Timeout);

namespace ostrel {

namespace {

// The IPv6 reply record as the system writes it. MinGW's headers lack the
// record, and their IPV6_ADDRESS_EX misses the 1-byte packing of the
// original, which makes the address 26 bytes long.
#pragma pack(push, 1)
struct TIcmp6Address {
  USHORT Port;
  ULONG FlowInfo;
  USHORT Address[8];
  ULONG ScopeId;
};
#pragma pack(pop)
struct TIcmp6EchoReply {
  TIcmp6Address Address;
  ULONG Status;
  unsigned int RoundTripTime;
};
static_assert(sizeof(TIcmp6Address) == 26 && offsetof(TIcmp6EchoReply, Status) == 28 &&
              sizeof(TIcmp6EchoReply) == 36);

static_assert(kIcmpSuccess == IP_SUCCESS && kIcmpDestNetUnreachable == IP_DEST_NET_UNREACHABLE &&
              kIcmpDestHostUnreachable == IP_DEST_HOST_UNREACHABLE &&
              kIcmpDestProtUnreachable == IP_DEST_PROT_UNREACHABLE &&
              kIcmpDestPortUnreachable == IP_DEST_PORT_UNREACHABLE && kIcmpPacketTooBig == IP_PACKET_TOO_BIG &&
              kIcmpTimedOut == IP_REQ_TIMED_OUT && kIcmpTtlExpired == IP_TTL_EXPIRED_TRANSIT &&
              kIcmpParameterProblem == IP_PARAM_PROBLEM && kIcmpDestUnreachable6 == IP_DEST_UNREACHABLE &&
              kIcmpTimeExceeded6 == IP_TIME_EXCEEDED && kIcmpGeneralFailure == IP_GENERAL_FAILURE);

// An ICMP handle: "none" is INVALID_HANDLE_VALUE, and it closes with
// IcmpCloseHandle.
struct TIcmpHandleTraits {
  using THandle = HANDLE;
  static THandle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(THandle Handle) noexcept { IcmpCloseHandle(Handle); }
};
using TIcmpHandle = TScopedHandle<TIcmpHandleTraits>;

// How long past its time-out a request may still keep its buffer before a
// probe gives up waiting for it.
constexpr DWORD kSettleMarginMs = 5000;
// RequestSize is a WORD; the IP packet must still fit.
constexpr std::size_t kMaxPayload = 65000;

// Shared by the service and its probes: the handle closes only when no probe
// is left whose request could still be in the system's hands.
struct TIcmpFile {
  explicit TIcmpFile(TIcmpHandle Handle) : FHandle(std::move(Handle)) {}
  TIcmpHandle FHandle;
};

class TIcmpFileProbe final : public TEchoProbe {
public:
  TIcmpFileProbe(std::shared_ptr<TIcmpFile> File, std::size_t BufferSize)
      : FFile(std::move(File)),
        FBufferSize(static_cast<DWORD>(BufferSize)),
        // Whole 8-byte words: the reply record holds a pointer.
        FBuffer(std::make_unique<uint64_t[]>((BufferSize + 7) / 8)) {}

  ~TIcmpFileProbe() override {
    // The system would still write into a buffer we cannot wait for: better
    // to lose the memory than to let it write into someone else's.
    if (!Settle()) (void)FBuffer.release();
  }

  // Waits until the system is done with the buffer; false when it is not
  // within the request's time-out and the margin.
  bool Settle() {
    if (!FPending) return true;
    const uint64_t Limit = static_cast<uint64_t>(FTimeoutMs) + kSettleMarginMs;
    const DWORD Wait = Limit >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(Limit);
    if (WaitForSingleObject(FEvent.Native(), Wait) != WAIT_OBJECT_0) return false;
    FPending = false;
    return true;
  }

  void* Buffer() { return FBuffer.get(); }

  // Set by the system when the request completes (manual reset).
  TEvent FEvent{TEventReset::erManual};
  const std::shared_ptr<TIcmpFile> FFile;
  const DWORD FBufferSize;
  bool FPending = false;  // the system may still write into the buffer
  bool FFailed = false;   // the last request could not be sent
  DWORD FTimeoutMs = 0;

private:
  std::unique_ptr<uint64_t[]> FBuffer;
};

class TIcmpFileEcho final : public IIcmpEcho {
public:
  TIcmpFileEcho(TAddressFamily Family, TIcmpHandle Handle)
      : FFamily(Family), FFile(std::make_shared<TIcmpFile>(std::move(Handle))) {}

  std::unique_ptr<TEchoProbe> NewProbe(std::size_t ReplyBufferSize) override {
    return std::make_unique<TIcmpFileProbe>(FFile, ReplyBufferSize);
  }

  TEchoStart Send(TEchoProbe& ProbeBase, const TResolvedAddress& Target, uint8_t Ttl,
                  std::span<const uint8_t> Payload, uint32_t TimeoutMs) override {
    TIcmpFileProbe* Probe = Ours(ProbeBase);
    if (!Probe) return TEchoStart::esFailed;
    if (!Probe->Settle()) {
      // The buffer is still the system's: no new request.
      Probe->FEvent.Set();
      Probe->FFailed = true;
      return TEchoStart::esFailed;
    }
    Probe->FEvent.Reset();
    std::memset(Probe->Buffer(), 0, Probe->FBufferSize);
    Probe->FFailed = false;
    if (Target.Family != FFamily || Payload.size() > kMaxPayload) return Fail(*Probe);

    HANDLE Event = Probe->FEvent.Native();
    void* Request = const_cast<uint8_t*>(Payload.data());
    const WORD RequestSize = static_cast<WORD>(Payload.size());
    IP_OPTION_INFORMATION Options{};
    Options.Ttl = Ttl;  // type of service 0, flags 0 (may fragment), no IP options
    DWORD Result;
    if (FFamily == TAddressFamily::afInet) {
      IPAddr Destination;
      std::memcpy(&Destination, Target.Bytes, 4);
      if (Ttl == 0) {
        // No option record: the system's default TTL.
        Result = IcmpSendEcho2(FFile->FHandle.Get(), Event, nullptr, nullptr, Destination, Request, RequestSize,
                               nullptr, Probe->Buffer(), Probe->FBufferSize, TimeoutMs);
      } else {
        Result = IcmpSendEcho2Ex(FFile->FHandle.Get(), Event, nullptr, nullptr, 0, Destination, Request,
                                 RequestSize, &Options, Probe->Buffer(), Probe->FBufferSize, TimeoutMs);
      }
    } else {
      TSockAddrStorage Source, Destination;
      MakeSockAddr(AnyAddress(TAddressFamily::afInet6), Source);  // "::": the system picks the source
      TResolvedAddress Address = Target;
      Address.Family = TAddressFamily::afInet6;
      MakeSockAddr(Address, Destination);
      Result = Icmp6SendEcho2(FFile->FHandle.Get(), Event, nullptr, nullptr, reinterpret_cast<sockaddr_in6*>(&Source),
                              reinterpret_cast<sockaddr_in6*>(&Destination), Request,
                              RequestSize, Ttl == 0 ? nullptr : &Options, Probe->Buffer(), Probe->FBufferSize,
                              TimeoutMs);
    }
    const DWORD Error = GetLastError();
    if (Result != 0) {
      Probe->FEvent.Set();
      return TEchoStart::esCompleted;
    }
    if (Error != ERROR_IO_PENDING) return Fail(*Probe);
    Probe->FPending = true;
    Probe->FTimeoutMs = TimeoutMs;
    return TEchoStart::esPending;
  }

  bool Completed(TEchoProbe& ProbeBase) override {
    TIcmpFileProbe* Probe = Ours(ProbeBase);
    return Probe && Probe->FEvent.IsSet();
  }

  int WaitAny(TEchoProbe* const* Probes, std::size_t Count, uint32_t TimeoutMs) override {
    if (Count == 0 || Count > kMaxWaitEvents) return kWaitFailed;
    TEvent* Events[kMaxWaitEvents];
    for (std::size_t I = 0; I < Count; ++I) {
      TIcmpFileProbe* Probe = Ours(*Probes[I]);
      if (!Probe) return kWaitFailed;
      Events[I] = &Probe->FEvent;
    }
    return WaitForEvents(Events, Count, TimeoutMs);
  }

  bool Reply(TEchoProbe& ProbeBase, TEchoReply& Reply) override {
    Reply = TEchoReply{};
    Reply.Responder.Family = FFamily;
    TIcmpFileProbe* Probe = Ours(ProbeBase);
    if (!Probe || Probe->FFailed) {
      Reply.Status = kIcmpGeneralFailure;
      return false;
    }
    if (FFamily == TAddressFamily::afInet) {
      const DWORD Count = IcmpParseReplies(Probe->Buffer(), Probe->FBufferSize);
      const DWORD Error = GetLastError();
      if (Count == 0) return NoRecord(Error, Reply);
      ICMP_ECHO_REPLY Record;
      std::memcpy(&Record, Probe->Buffer(), sizeof Record);
      Reply.Status = Record.Status;
      std::memcpy(Reply.Responder.Bytes, &Record.Address, 4);  // network order as stored
      return true;
    }
    const DWORD Count = Icmp6ParseReplies(Probe->Buffer(), Probe->FBufferSize);
    const DWORD Error = GetLastError();
    if (Count == 0) return NoRecord(Error, Reply);
    TIcmp6EchoReply Record;
    std::memcpy(&Record, Probe->Buffer(), sizeof Record);
    Reply.Status = Record.Status;
    std::memcpy(Reply.Responder.Bytes, Record.Address.Address, 16);
    Reply.Responder.ScopeId = Record.Address.ScopeId;
    return true;
  }

private:
  // A probe of this service, or null.
  TIcmpFileProbe* Ours(TEchoProbe& Probe) const {
    auto* File = dynamic_cast<TIcmpFileProbe*>(&Probe);
    return File && File->FFile == FFile ? File : nullptr;
  }

  static TEchoStart Fail(TIcmpFileProbe& Probe) {
    Probe.FFailed = true;
    Probe.FEvent.Set();
    return TEchoStart::esFailed;
  }

  // Icmp*ParseReplies found no record and left the record's status as the
  // last error: an IP_* status says why; anything else (a request that never
  // completed leaves zeros) counts as timed out.
  static bool NoRecord(DWORD Error, TEchoReply& Reply) {
    Reply.Status = Error > IP_STATUS_BASE && Error <= MAX_IP_STATUS ? Error : DWORD{kIcmpTimedOut};
    return false;
  }

  const TAddressFamily FFamily;
  const std::shared_ptr<TIcmpFile> FFile;
};

}  // namespace

std::unique_ptr<IIcmpEcho> OpenIcmpEcho(TAddressFamily Family, uint32_t& Error) {
  HANDLE Handle = Family == TAddressFamily::afInet6 ? Icmp6CreateFile() : IcmpCreateFile();
  Error = GetLastError();
  TIcmpHandle Owned(Handle);
  if (!Owned) return nullptr;
  Error = 0;
  return std::make_unique<TIcmpFileEcho>(Family, std::move(Owned));
}

bool IcmpAllowed() { return true; }

}  // namespace ostrel
