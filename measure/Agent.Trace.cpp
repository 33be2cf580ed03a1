#include "measure/Agent.Trace.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <set>
#include <utility>

#include "platform/Platform.Clock.h"
#include "platform/Platform.WorkerPool.h"
#include "secure/Agent.Strings.h"

namespace ostrel {

namespace {

bool IsAlphanumeric(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

bool IsHexadecimal(char C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

// A name label: 1 to 63 characters of letters, digits, "-" and "_", not
// beginning or ending with "-". "_" is allowed for service names (_srv.a.b).
bool IsValidLabel(std::string_view Label) {
  if (Label.empty() || Label.size() > 63) return false;
  if (Label.front() == '-' || Label.back() == '-') return false;
  return std::all_of(Label.begin(), Label.end(),
                     [](char C) { return IsAlphanumeric(C) || C == '-' || C == '_'; });
}

char AsciiLower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool EqualsIgnoringAsciiCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(),
                    [](char X, char Y) { return AsciiLower(X) == AsciiLower(Y); });
}

std::string AddressText(const TResolvedAddress& Address, uint32_t ScopeId) {
  if (Address.Family == TAddressFamily::afInet6) return Ipv6ToText(Address.Bytes, ScopeId);
  uint32_t V4;
  std::memcpy(&V4, Address.Bytes, 4);
  return Ipv4ToText(V4);
}

std::string SystemReverseLookup(const TSockAddrStorage& Addr, int32_t AddrLen) {
  if (AddrLen <= 0 || AddrLen > static_cast<int32_t>(sizeof Addr)) return {};
  std::string Name;
  ReverseLookupHost(Addr, static_cast<uint32_t>(AddrLen), Name);
  return Name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Target parsing and resolution

bool NormalizeTarget(std::string_view Input, std::string& Host) {
  Host.clear();
  std::string_view S = Input;
  // Spaces and control characters; in UTF-8 these are exactly the bytes up
  // to 0x20, as no byte of a longer sequence lies that low.
  const auto IsBlank = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);

  if (const auto Scheme = S.find("://"); Scheme != S.npos) S.remove_prefix(Scheme + 3);
  if (const auto Path = S.find('/'); Path != S.npos) S = S.substr(0, Path);

  if (!S.empty() && S.front() == '[') {
    const auto Close = S.find(']');
    if (Close == S.npos) return false;
    S = S.substr(1, Close - 1);
  } else if (std::count(S.begin(), S.end(), ':') == 1) {
    // One colon is a port after a name or an IPv4 address; two or more make
    // an unbracketed IPv6 literal, which stays whole.
    S = S.substr(0, S.find(':'));
  }

  if (!S.empty() && S.back() == '.') S.remove_suffix(1);
  if (S.empty() || S.size() > 253) return false;
  if (S.front() == '-') return false;

  if (S.find(':') != S.npos) {
    std::string_view Zone;
    bool HasZone = false;
    if (const auto Percent = S.find('%'); Percent != S.npos) {
      Zone = S.substr(Percent + 1);
      if (Zone.empty() || !std::all_of(Zone.begin(), Zone.end(), IsAlphanumeric)) return false;
      HasZone = true;
      S = S.substr(0, Percent);
    }
    if (!std::all_of(S.begin(), S.end(),
                     [](char C) { return IsHexadecimal(C) || C == ':' || C == '.'; }))
      return false;
    Host.assign(S);
    if (HasZone) Host.append("%").append(Zone);
    return true;
  }

  // A name or an IPv4 literal; adjacent dots give an empty, invalid label.
  std::size_t Begin = 0;
  for (;;) {
    const auto Dot = S.find('.', Begin);
    if (!IsValidLabel(S.substr(Begin, Dot == S.npos ? S.npos : Dot - Begin))) return false;
    if (Dot == S.npos) break;
    Begin = Dot + 1;
  }
  Host.assign(S);
  return true;
}

TResolvedTarget ResolveTarget(const std::string& Host, bool WantIPv6) {
  return ResolveTarget(Host, WantIPv6, TForwardResolver());
}

TResolvedTarget ResolveTarget(const std::string& Host, bool WantIPv6,
                              const TForwardResolver& Resolver) {
  std::vector<TResolverEntry> Entries;
  const int Error = Resolver ? Resolver(Host, Entries) : ResolveHostEntries(Host, Entries);
  if (Error != 0) throw EAgentError(UiText(TextTargetUnresolved, Host));

  const bool IPv6Wanted = WantIPv6 || Host.find(':') != std::string::npos;
  const auto FirstOf = [&](TAddressFamily Family) {
    return std::find_if(Entries.begin(), Entries.end(),
                        [&](const TResolverEntry& Entry) { return Entry.Address.Family == Family; });
  };
  auto Chosen = FirstOf(IPv6Wanted ? TAddressFamily::afInet6 : TAddressFamily::afInet);
  // A name with IPv6 addresses only is traced over IPv6 even unasked; an
  // IPv6 wish is never answered with IPv4.
  if (Chosen == Entries.end() && !IPv6Wanted) Chosen = FirstOf(TAddressFamily::afInet6);
  if (Chosen == Entries.end()) throw EAgentError(UiText(TextTargetUnresolved, Host));

  TResolvedTarget Target;
  Target.Storage = Chosen->SockAddr;
  Target.Length = static_cast<int32_t>(Chosen->SockAddrLength);
  Target.IsIPv6 = Chosen->Address.Family == TAddressFamily::afInet6;
  Target.Address = Chosen->Address;
  Target.Text = AddressText(Chosen->Address, Chosen->Address.ScopeId);
  return Target;
}

// ---------------------------------------------------------------------------
// Reverse name lookups

namespace {

// Lookups of every trace of the process that are queued or running.
std::atomic<int32_t> GQueuedLookups{0};

}  // namespace

std::shared_ptr<TNameLookups> TNameLookups::Create(std::string Id, TEmitProc Emit,
                                                   TReverseResolver Resolver) {
  return std::make_shared<TNameLookups>(TKey(), std::move(Id), std::move(Emit), std::move(Resolver));
}

TNameLookups::TNameLookups(TKey, std::string Id, TEmitProc Emit, TReverseResolver Resolver)
    : FId(std::move(Id)),
      FEmit(std::move(Emit)),
      FResolver(Resolver ? std::move(Resolver) : TReverseResolver(&SystemReverseLookup)) {}

void TNameLookups::Lookup(const std::string& Address, const TSockAddrStorage& Addr,
                          int32_t AddrLen, int32_t Ttl) {
  {
    std::lock_guard<std::mutex> Guard(FLock);
    if (FClosed) return;
    ++FPending;
    FIdle.Reset();
  }
  // Traces started and cancelled in a loop against routers whose reverse
  // lookups hang would pile up jobs without end: beyond the process's bound
  // a lookup is dropped, since a name is optional.
  if (GQueuedLookups.fetch_add(1) >= kMaxQueuedLookups) {
    GQueuedLookups.fetch_sub(1);
    Complete(Address, std::string(), Ttl);
    return;
  }
  // The job's own reference keeps this object alive until the job is done,
  // even when the trace has let go of it long before.
  auto Job = [Self = shared_from_this(), Address, Addr, AddrLen, Ttl] {
    std::string Name;
    try {
      Name = Self->FResolver(Addr, AddrLen);
    } catch (...) {
      // A failed lookup is silent, like one without a name.
    }
    GQueuedLookups.fetch_sub(1);
    Self->Complete(Address, Name, Ttl);
  };
  // A job the pool refuses completes here, without a name, so that the
  // pending count still comes back to 0.
  bool Queued = false;
  try {
    Queued = SubmitWork(std::move(Job));
  } catch (...) {
    GQueuedLookups.fetch_sub(1);
    Complete(Address, std::string(), Ttl);
    throw;
  }
  if (!Queued) {
    GQueuedLookups.fetch_sub(1);
    Complete(Address, std::string(), Ttl);
  }
}

int32_t TNameLookups::QueuedInProcess() { return GQueuedLookups.load(); }

void TNameLookups::Complete(const std::string& Address, const std::string& Name, int32_t Ttl) {
  std::lock_guard<std::mutex> Guard(FLock);
  // A name that is only the address again (in whatever letter case) says
  // nothing new.
  if (!FClosed && !Name.empty() && !EqualsIgnoringAsciiCase(Name, Address)) {
    try {
      (*FEmit)(NameEvent(FId, Address, Name, Ttl));
    } catch (...) {
      // A failing sink must not keep the count from reaching 0.
    }
  }
  if (--FPending == 0) FIdle.Set();
}

bool TNameLookups::WaitAll(int32_t TimeoutMs, TEvent& Cancel) {
  const uint32_t Timeout = TimeoutMs < 0 ? kWaitInfinite : static_cast<uint32_t>(TimeoutMs);
  // The idle event comes first, so that it wins when both are set.
  return WaitForEvents({&FIdle, &Cancel}, Timeout) == 0;
}

void TNameLookups::Close() {
  std::lock_guard<std::mutex> Guard(FLock);
  FClosed = true;
}

int32_t TNameLookups::Pending() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FPending;
}

// ---------------------------------------------------------------------------
// Traceroute

namespace {

constexpr int32_t kDefaultMaxHops = 30;
constexpr int32_t kLargestMaxHops = 64;
constexpr int32_t kDefaultQueries = 3;
constexpr int32_t kLargestQueries = 5;
constexpr std::size_t kReplyBufferSize = 1024;
constexpr uint32_t kProbeTimeoutMs = 2000;
// Bounds one wait for the probes of a hop; the service itself gives up on a
// probe after kProbeTimeoutMs, so this only matters when it fails to.
constexpr uint32_t kHopWaitMs = 10000;
constexpr int32_t kNameWaitMs = 4000;

int32_t Clamped(int32_t Value, int32_t Default, int32_t Largest) {
  return Value == 0 ? Default : std::clamp(Value, 1, Largest);
}

// One probe of a hop; the slots are made once per run and reused hop after
// hop. The probe carries the reply.
struct TProbeSlot {
  std::unique_ptr<TEchoProbe> Probe;
  int64_t Start = 0;  // counter just before sending
  int64_t Stop = 0;   // counter when completion was seen; 0 while in flight
  bool Done = false;  // completed; the buffer may hold a reply
};

enum class TProbeEffect { peUnanswered, peReached, peFlagged, peContinues };

struct TStatusMeaning {
  TProbeEffect Effect;
  const char* Flag;
};

TStatusMeaning MeaningOf(uint32_t Status, bool IsIPv6) {
  switch (Status) {
    case kIcmpSuccess:
    case kIcmpDestPortUnreachable:
      return {TProbeEffect::peReached, ""};
    case kIcmpDestNetUnreachable:
      return {TProbeEffect::peFlagged, "!N"};
    case kIcmpDestHostUnreachable:
    case kIcmpDestUnreachable6:
      return {TProbeEffect::peFlagged, "!H"};
    case kIcmpDestProtUnreachable:
      // Protocol unreachable over IPv4; administratively prohibited over IPv6.
      return {TProbeEffect::peFlagged, IsIPv6 ? "!X" : "!P"};
    case kIcmpTtlExpired:
    case kIcmpTimeExceeded6:
      return {TProbeEffect::peContinues, ""};
    default:
      // Time-outs and everything unknown count as no answer.
      return {TProbeEffect::peUnanswered, ""};
  }
}

// The probe of a completed slot, and the responder's socket address for the
// name lookup. Unanswered when the slot did not complete, holds no reply,
// has no usable responder, or a status outside the table.
TProbeEffect Evaluate(IIcmpEcho& Icmp, TProbeSlot& Slot, bool IsIPv6, int64_t Frequency,
                      THopProbe& Probe, TSockAddrStorage& Addr, int32_t& AddrLen) {
  if (!Slot.Done) return TProbeEffect::peUnanswered;
  TEchoReply Reply;
  if (!Icmp.Reply(*Slot.Probe, Reply)) return TProbeEffect::peUnanswered;

  TResolvedAddress Responder = Reply.Responder;
  Responder.Family = IsIPv6 ? TAddressFamily::afInet6 : TAddressFamily::afInet;
  // The text never carries a zone; the socket address for the lookup keeps it.
  const std::string Text = AddressText(Responder, 0);
  if (Text.empty() || Text == "0.0.0.0" || Text == "::") return TProbeEffect::peUnanswered;

  const TStatusMeaning Meaning = MeaningOf(Reply.Status, IsIPv6);
  if (Meaning.Effect == TProbeEffect::peUnanswered) return TProbeEffect::peUnanswered;

  Probe.Answered = true;
  Probe.Address = Text;
  Probe.Rtt = static_cast<double>(Slot.Stop - Slot.Start) * 1000.0 / static_cast<double>(Frequency);
  Probe.Flag = Meaning.Flag;

  AddrLen = static_cast<int32_t>(MakeSockAddr(Responder, Addr));
  return Meaning.Effect;
}

// Closes the name lookups on every way out of Run, the exceptional ones
// included: no "name" event may follow Run's end.
class TLookupsCloser {
public:
  explicit TLookupsCloser(INameLookups& Lookups) : FLookups(Lookups) {}
  ~TLookupsCloser() { FLookups.Close(); }
  TLookupsCloser(const TLookupsCloser&) = delete;
  TLookupsCloser& operator=(const TLookupsCloser&) = delete;

private:
  INameLookups& FLookups;
};

}  // namespace

TTraceMeasurement::TTraceMeasurement(const TAgentRequest& Req, TEmitProc Emit)
    : TTraceMeasurement(Req, std::move(Emit), TTraceServices()) {}

TTraceMeasurement::TTraceMeasurement(const TAgentRequest& Req, TEmitProc Emit,
                                     TTraceServices Services)
    : TMeasurement(Req.Id, std::move(Emit)),
      FHost(Req.Host),
      FMaxHops(Clamped(Req.MaxHops, kDefaultMaxHops, kLargestMaxHops)),
      FQueries(Clamped(Req.Queries, kDefaultQueries, kLargestQueries)),
      FWantIPv6(Req.IPv6),
      FServices(std::move(Services)) {}

TTraceMeasurement::~TTraceMeasurement() { WaitFor(); }

void TTraceMeasurement::Run() {
  std::string Host;
  if (!NormalizeTarget(FHost, Host)) throw EAgentError(UiText(TextInvalidTarget));
  const TResolvedTarget Target = ResolveTarget(Host, FWantIPv6, FServices.Resolve);
  EmitLine(TargetEvent(Id(), FHost, Target.Text));

  const TAddressFamily Family = Target.IsIPv6 ? TAddressFamily::afInet6 : TAddressFamily::afInet;
  uint32_t IcmpError = 0;
  const std::unique_ptr<IIcmpEcho> Icmp =
      FServices.OpenIcmp ? FServices.OpenIcmp(Family, IcmpError) : OpenIcmpEcho(Family, IcmpError);
  if (!Icmp) throw EAgentError(UiText(TextIcmpUnavailable, static_cast<long long>(IcmpError)));

  const int64_t Frequency = HighResFrequency();
  // "abcdefghijklmnopqrstuvwabcdefghi": the letters a to w, then again.
  std::array<uint8_t, 32> Payload;
  for (std::size_t I = 0; I < Payload.size(); ++I) Payload[I] = static_cast<uint8_t>('a' + I % 23);

  // The probes are the service's, so they go before it.
  std::vector<TProbeSlot> Slots(static_cast<std::size_t>(FQueries));
  for (TProbeSlot& Slot : Slots) Slot.Probe = Icmp->NewProbe(kReplyBufferSize);

  std::set<std::string> Seen;  // every address already handed to the lookups
  // Close never lets the lookups call this sink after Run, so it may refer
  // to the measurement itself.
  const std::shared_ptr<INameLookups> Lookups = TNameLookups::Create(
      Id(), MakeEmitProc([this](const std::string& Line) { EmitLine(Line); }),
      FServices.ReverseLookup);
  const TLookupsCloser Closer(*Lookups);

  for (int32_t Ttl = 1; Ttl <= FMaxHops; ++Ttl) {
    if (IsCancelled()) break;
    bool Reached = false;
    bool Flagged = false;

    // Back to back, so that one hop costs at most one probe time-out.
    for (TProbeSlot& Slot : Slots) {
      Slot.Done = false;
      Slot.Start = HighResCounter();
      const TEchoStart Started = Icmp->Send(*Slot.Probe, Target.Address, static_cast<uint8_t>(Ttl),
                                            Payload, kProbeTimeoutMs);
      if (Started != TEchoStart::esPending) {
        Slot.Stop = HighResCounter();
        Slot.Done = Started == TEchoStart::esCompleted;
      }
    }

    // Each round takes the completion of one probe still in flight; a round
    // that times out or fails leaves the rest unanswered.
    for (;;) {
      std::vector<TEchoProbe*> Probes;
      std::vector<TProbeSlot*> Waiting;
      for (TProbeSlot& Slot : Slots) {
        if (!Slot.Done && Slot.Stop == 0) {
          Probes.push_back(Slot.Probe.get());
          Waiting.push_back(&Slot);
        }
      }
      if (Probes.empty()) break;
      const int Index = Icmp->WaitAny(Probes.data(), Probes.size(), kHopWaitMs);
      if (Index < 0 || static_cast<std::size_t>(Index) >= Probes.size()) break;
      Waiting[static_cast<std::size_t>(Index)]->Stop = HighResCounter();
      Waiting[static_cast<std::size_t>(Index)]->Done = true;
    }

    THop Hop;
    Hop.Ttl = Ttl;
    Hop.Probes.resize(Slots.size());
    for (std::size_t I = 0; I < Slots.size(); ++I) {
      TSockAddrStorage Addr{};
      int32_t AddrLen = 0;
      const TProbeEffect Effect =
          Evaluate(*Icmp, Slots[I], Target.IsIPv6, Frequency, Hop.Probes[I], Addr, AddrLen);
      Slots[I].Stop = 0;
      if (Effect == TProbeEffect::peUnanswered) continue;
      if (Effect == TProbeEffect::peReached) Reached = true;
      if (Effect == TProbeEffect::peFlagged) Flagged = true;
      // Each address once per trace, with the TTL where it first showed.
      if (Seen.insert(Hop.Probes[I].Address).second)
        Lookups->Lookup(Hop.Probes[I].Address, Addr, AddrLen, Ttl);
    }
    EmitLine(HopEvent(Id(), Hop));
    if (Reached || Flagged) break;
  }

  if (!IsCancelled()) Lookups->WaitAll(kNameWaitMs, CancelEvent());
}

}  // namespace ostrel
