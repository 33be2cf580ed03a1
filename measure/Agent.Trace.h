#pragma once
// The traceroute behind the "trace" command: the target as the user typed it
// reduced to one host and resolved to one address, ICMP echo probes hop by hop
// with a growing TTL, and reverse names of the routers looked up on the side.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.Measurement.h"
#include "platform/Platform.Event.h"
#include "platform/Platform.Icmp.h"
#include "platform/Platform.Resolver.h"
#include "secure/Agent.WinApi.h"

namespace ostrel {

// ---------------------------------------------------------------------------
// Target parsing and resolution

// Reduces a typed target (a name, an address, a URL with scheme, port and
// path, a bracketed IPv6 literal with zone) to the host the resolver gets.
// False, with Host empty, for anything that cannot be a host. Pure.
bool NormalizeTarget(std::string_view Input, std::string& Host);

// The one address a trace goes to.
struct TResolvedTarget {
  TSockAddrStorage Storage{};  // the resolver's socket address, zero-filled behind it
  int32_t Length = 0;          // bytes of Storage in use
  bool IsIPv6 = false;
  std::string Text;            // the address as "target" and "hop" events show it
  TResolvedAddress Address;    // the same address for the ICMP service
};

// The forward resolver: the system's is ResolveHostEntries. Tests substitute
// it where the system resolver would have to ask a DNS server.
using TForwardResolver =
    std::function<int(const std::string& Host, std::vector<TResolverEntry>& Entries)>;

// Resolves a normalized host. IPv6 is taken when WantIPv6 is set or Host
// holds a ":"; a host with IPv6 addresses only is traced over IPv6 anyway,
// but there is no way back to IPv4. Blocks for the resolver. Throws
// EAgentError with TextTargetUnresolved naming Host on failure.
TResolvedTarget ResolveTarget(const std::string& Host, bool WantIPv6);
// The same through the given resolver (the system's when empty).
TResolvedTarget ResolveTarget(const std::string& Host, bool WantIPv6,
                              const TForwardResolver& Resolver);

// ---------------------------------------------------------------------------
// Reverse name lookups

// The reverse resolver: the name of a socket address, empty when it has
// none. The system's asks ReverseLookupHost; tests substitute it, since they
// must not query DNS servers. Called on pool threads.
using TReverseResolver = std::function<std::string(const TSockAddrStorage& Addr, int32_t AddrLen)>;

// The reverse lookups of one trace: one job per address on the shared worker
// pool, a "name" event for each address that has a name, a bounded wait for
// the stragglers, and a close after which nothing more is emitted.
class INameLookups {
public:
  virtual ~INameLookups() = default;
  // Starts one lookup and returns at once; nothing after Close. Addr holds
  // an IPv4 (16 bytes) or IPv6 (28 bytes) socket address, Address its text
  // as the "hop" events carry it.
  virtual void Lookup(const std::string& Address, const TSockAddrStorage& Addr, int32_t AddrLen,
                      int32_t Ttl) = 0;
  // Waits until every started lookup has completed (true), or until Cancel
  // is set or TimeoutMs has passed (false; a negative time-out waits without
  // limit). True when both happened.
  virtual bool WaitAll(int32_t TimeoutMs, TEvent& Cancel) = 0;
  // From its return on, the sink is never called again. Running lookups go
  // on and complete silently.
  virtual void Close() = 0;
};

// Lives as long as its owner or any running lookup holds a reference.
class TNameLookups final : public INameLookups,
                           public std::enable_shared_from_this<TNameLookups> {
  struct TKey {
    explicit TKey() = default;
  };

public:
  // The lookups of all traces of the process that may be queued or running
  // at once; a lookup beyond them is dropped (it completes without a name).
  // A trace looks up at most a few dozen routers, 32 clients at once a few
  // hundred at the worst: the bound only stops lookups that pile up because
  // they hang.
  static constexpr int32_t kMaxQueuedLookups = 256;
  // How many there are now.
  static int32_t QueuedInProcess();

  // Every "name" event carries Id. An empty Resolver means the system's.
  static std::shared_ptr<TNameLookups> Create(std::string Id, TEmitProc Emit,
                                              TReverseResolver Resolver = {});
  TNameLookups(TKey, std::string Id, TEmitProc Emit, TReverseResolver Resolver);

  void Lookup(const std::string& Address, const TSockAddrStorage& Addr, int32_t AddrLen,
              int32_t Ttl) override;
  bool WaitAll(int32_t TimeoutMs, TEvent& Cancel) override;
  void Close() override;

  // Lookups started and not yet completed.
  int32_t Pending();

private:
  void Complete(const std::string& Address, const std::string& Name, int32_t Ttl);

  // Guards FPending, FClosed, FIdle's transitions and every call of the sink,
  // so that the sink's own lock is always taken after this one.
  std::mutex FLock;
  const std::string FId;
  const TEmitProc FEmit;
  int32_t FPending = 0;
  bool FClosed = false;
  // Set exactly while FPending is 0.
  TEvent FIdle{TEventReset::erManual, true};
  const TReverseResolver FResolver;
};

// ---------------------------------------------------------------------------
// Traceroute

// The ICMP echo service opener: the system's is OpenIcmpEcho.
using TIcmpOpener =
    std::function<std::unique_ptr<IIcmpEcho>(TAddressFamily Family, uint32_t& Error)>;

// What a trace asks of the system; an empty member means the system's own.
struct TTraceServices {
  TForwardResolver Resolve;
  TIcmpOpener OpenIcmp;
  TReverseResolver ReverseLookup;
};

class TTraceMeasurement : public TMeasurement {
public:
  // MaxHops 0 becomes 30, anything else is held to 1..64; Queries 0 becomes
  // 3, anything else is held to 1..5.
  TTraceMeasurement(const TAgentRequest& Req, TEmitProc Emit);
  TTraceMeasurement(const TAgentRequest& Req, TEmitProc Emit, TTraceServices Services);
  ~TTraceMeasurement() override;

protected:
  // Resolves the target and announces it, then probes TTL 1, 2, ... with
  // FQueries echo requests each, sent back to back, and reports every hop.
  // Stops after the hop that reached the target or reported it unreachable,
  // after FMaxHops, or before the next hop once cancelled. Gives the name
  // lookups up to 4 s at the end unless cancelled.
  void Run() override;

private:
  const std::string FHost;  // as received: the "target" event echoes it
  const int32_t FMaxHops;
  const int32_t FQueries;
  const bool FWantIPv6;
  const TTraceServices FServices;
};

}  // namespace ostrel
