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
//
// One thread drives a service and its probes (the measurement's); requests
// complete on the system's side (Windows) or on the service's own thread
// (Linux), which only ever sets a probe's event and fills its reply.
//
// Lifetimes: the service and its probes may be destroyed in either order.
// A probe destroyed while its request is in flight takes the request with it
// (Windows waits for the system to finish with its buffer, at most the
// request's time-out and a safety margin). A service destroyed while requests
// are in flight leaves none dangling: on Windows they run to their end, on
// Linux they end at once as timed out (no reply record, event set).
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
  kIcmpPacketTooBig = 11009,          // fragmentation needed / IPv6 packet too big
  kIcmpTimedOut = 11010,              // no answer within the time-out
  kIcmpTtlExpired = 11013,            // time exceeded in transit (IPv4 and IPv6)
  kIcmpParameterProblem = 11015,
  kIcmpDestUnreachable6 = 11040,      // IPv6 destination unreachable, other codes
  kIcmpTimeExceeded6 = 11041,         // IPv6 time exceeded, other codes
  kIcmpGeneralFailure = 11050,        // the request could not be sent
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

  // A new probe whose reply buffer holds ReplyBufferSize bytes (Windows: the
  // reply record, the echoed payload and the system's status block must fit;
  // 256 bytes are plenty for small payloads). Throws ESystemError when the
  // system cannot create its event.
  virtual std::unique_ptr<TEchoProbe> NewProbe(std::size_t ReplyBufferSize) = 0;

  // Starts one echo request to Target (the service's family; another family
  // fails). Ttl 0 keeps the system's default TTL or hop limit. Resets the
  // probe's event first; a request that ends at once (esCompleted, esFailed)
  // leaves the event set as well. The probe's previous request should have
  // completed; if it has not, it is ended first (Windows waits for it, since
  // the system still writes into the buffer; Linux drops it).
  virtual TEchoStart Send(TEchoProbe& Probe, const TResolvedAddress& Target, uint8_t Ttl,
                          std::span<const uint8_t> Payload, uint32_t TimeoutMs) = 0;

  // The first reply of a completed request (after its event is set). False
  // when the buffer holds none (Icmp*ParseReplies found no record): then
  // Reply.Status tells why (kIcmpTimedOut, or kIcmpGeneralFailure for a
  // request that could not be sent) and Reply.Responder is all zeros. True
  // for an echo reply and for an ICMP error, whose status says which; the
  // responder is reported as the system gave it, even 0.0.0.0 or "::" (which
  // means no usable responder: the caller decides).
  virtual bool Reply(TEchoProbe& Probe, TEchoReply& Reply) = 0;
};

// Opens the service for one family. Null on failure, with the system's code
// (GetLastError, errno) in Error: the measurements report it to the user.
// Windows: the code of IcmpCreateFile / Icmp6CreateFile (Wine answers 120 for
// IPv6). Linux: the errno of the ICMP datagram socket; where that kind is not
// permitted and a raw socket is refused for lack of privilege as well, still
// the datagram socket's (EACCES: net.ipv4.ping_group_range excludes the user),
// since that is what an administrator would change; any other failure of the
// raw socket gives its own errno.
std::unique_ptr<IIcmpEcho> OpenIcmpEcho(TAddressFamily Family, uint32_t& Error);

}  // namespace ostrel
