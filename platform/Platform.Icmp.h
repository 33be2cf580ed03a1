#pragma once
// The ICMP echo service of the measurements: asynchronous echo requests with
// a TTL (IPv4) or hop limit (IPv6), a payload and a time-out, each completing
// through an event, and yielding a status code and the responder's address.
//
// Windows: IcmpCreateFile / Icmp6CreateFile, IcmpSendEcho2Ex / Icmp6SendEcho2
// / IcmpSendEcho2 with an event, Icmp*ParseReplies. Linux: ICMP datagram
// sockets (raw sockets where those are not permitted) with the error queue
// for time-exceeded and unreachable reports, and a completion thread per
// service that maps replies, errors and time-outs to the same status codes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/Platform.Event.h"
#include "platform/Platform.Resolver.h"

namespace ostrel {

// Status codes of a completed echo request (the Windows IP_* values).
enum : uint32_t {
  kIcmpSuccess = 0,                   // echo reply from the target
  kIcmpDestNetUnreachable = 11002,    // network unreachable, no route
  kIcmpDestHostUnreachable = 11003,   // host / address unreachable
  kIcmpDestProtUnreachable = 11004,   // protocol unreachable, prohibited
  kIcmpDestPortUnreachable = 11005,
  kIcmpTimedOut = 11010,              // no answer within the time-out
  kIcmpTtlExpired = 11013,            // time exceeded in transit (IPv4 and IPv6)
  kIcmpDestUnreachable6 = 11040,      // IPv6 destination unreachable, other codes
  kIcmpTimeExceeded6 = 11041,         // IPv6 time exceeded, other codes
  kIcmpGeneralFailure = 11050,
};

// One outstanding request: its completion event (manual reset) and its reply
// buffer. Made by the service; reused request after request.
class TEchoProbe {
public:
  virtual ~TEchoProbe() = default;
  TEvent& Event() { return FEvent; }

private:
  TEvent FEvent{TEventReset::erManual};
};

enum class TEchoStart {
  esPending,    // in flight: the event is set when it completes
  esCompleted,  // completed at once: a reply may be read
  esFailed,     // could not be sent: the probe counts as unanswered
};

// What a completed request brought back.
struct TEchoReply {
  uint32_t Status = kIcmpTimedOut;
  TResolvedAddress Responder;  // the node that answered (target or router)
};

class IIcmpEcho {
public:
  virtual ~IIcmpEcho() = default;

  // A new probe whose reply buffer holds ReplyBufferSize bytes.
  virtual std::unique_ptr<TEchoProbe> NewProbe(std::size_t ReplyBufferSize) = 0;

  // Starts one echo request to Target (the service's family). Ttl 0 keeps
  // the system's default TTL. Resets the probe's event first; a request that
  // ends at once (esCompleted, esFailed) leaves the event set as well.
  virtual TEchoStart Send(TEchoProbe& Probe, const TResolvedAddress& Target, uint8_t Ttl,
                          std::span<const uint8_t> Payload, uint32_t TimeoutMs) = 0;

  // The first reply of a completed request. False when the buffer holds
  // none (Icmp*ParseReplies found no record).
  virtual bool Reply(TEchoProbe& Probe, TEchoReply& Reply) = 0;
};

// Opens the service for one family. Null on failure, with the system's code
// (GetLastError, errno) in Error: the measurements report it to the user.
std::unique_ptr<IIcmpEcho> OpenIcmpEcho(TAddressFamily Family, uint32_t& Error);

}  // namespace ostrel
