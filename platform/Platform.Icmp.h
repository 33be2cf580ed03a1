#pragma once
// The ICMP echo service of the measurements: asynchronous echo requests with
// a TTL (IPv4) or hop limit (IPv6), a payload and a time-out, whose
// completion the service tells and waits for, and which yield a status code
// and the responder's address.
//
// Windows: IcmpCreateFile / Icmp6CreateFile, IcmpSendEcho2Ex / Icmp6SendEcho2
// / IcmpSendEcho2 with an event, Icmp*ParseReplies. Linux: ICMP datagram
// sockets (raw sockets where those are not permitted) with the error queue
// for time-exceeded and unreachable reports, and a completion thread per
// service that maps replies, errors and time-outs to the same status codes.
//
// One thread drives a service and its probes (the measurement's); requests
// complete on the system's side (Windows) or on the service's own thread
// (Linux), which only ever marks a probe completed and fills its reply.
//
// Descriptors: on Windows each probe holds an event, which the system sets
// when its request completes. On Linux a service holds three descriptors
// (its socket, its completion thread's wake-up, one completion event for all
// its probes), however many probes it has: a sweep of 128 requests in flight
// costs no more than a trace.
//
// Lifetimes: the service and its probes may be destroyed in either order.
// A probe destroyed while its request is in flight takes the request with it
// (Windows waits for the system to finish with its buffer, at most the
// request's time-out and a safety margin). A service destroyed while requests
// are in flight leaves none dangling: on Windows they run to their end, on
// Linux they end at once as timed out (no reply record, completed).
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

// One outstanding request and its reply. Made by the service; reused request
// after request.
class TEchoProbe {
public:
  virtual ~TEchoProbe() = default;
};

enum class TEchoStart {
  esPending,    // in flight: it completes later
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
  // system cannot create its event (Windows).
  virtual std::unique_ptr<TEchoProbe> NewProbe(std::size_t ReplyBufferSize) = 0;

  // Starts one echo request to Target (the service's family; another family
  // fails). Ttl 0 keeps the system's default TTL or hop limit. A request
  // that ends at once (esCompleted, esFailed) counts as completed at once.
  // The probe's previous request should have completed; if it has not, it is
  // ended first (Windows waits for it, since the system still writes into the
  // buffer; Linux drops it).
  virtual TEchoStart Send(TEchoProbe& Probe, const TResolvedAddress& Target, uint8_t Ttl,
                          std::span<const uint8_t> Payload, uint32_t TimeoutMs) = 0;

  // True once the probe's last request has completed: answered, reported
  // unreachable, timed out or not sent. False for a probe that never sent.
  virtual bool Completed(TEchoProbe& Probe) = 0;

  // Waits until one of the probes has completed (a probe completed before
  // the call counts at once), or until TimeoutMs has passed. Answers the
  // index of the first completed probe in the given order, kWaitTimeout, or
  // kWaitFailed (no probes, more than kMaxWaitEvents, a probe of another
  // service, or the system's wait failed).
  virtual int WaitAny(TEchoProbe* const* Probes, std::size_t Count, uint32_t TimeoutMs) = 0;

  // The first reply of a completed request. False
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

// False when the system does not let this user send ICMP echo requests at all
// in a way that the user's administrator can change: on Linux, an ICMP
// datagram socket is refused (EACCES: net.ipv4.ping_group_range covers none
// of the user's groups) and so is a raw socket (no CAP_NET_RAW). True
// otherwise, also for failures that no setting would mend. Windows: always
// true, ICMP through the IP Helper needs no right.
bool IcmpAllowed();

}  // namespace ostrel
