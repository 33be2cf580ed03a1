#include "measure/Agent.Arp.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "platform/Platform.Clock.h"
#include "secure/Agent.Strings.h"

namespace ostrel {

namespace {

// Bytes 0x00 to 0x20 are the characters U+0000 to U+0020 in UTF-8 as well.
std::string_view TrimControlAndBlank(std::string_view Text) {
  const auto Keep = [](char C) { return static_cast<unsigned char>(C) > 0x20; };
  while (!Text.empty() && !Keep(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && !Keep(Text.back())) Text.remove_suffix(1);
  return Text;
}

// Splits at every Separator and keeps empty parts.
std::vector<std::string_view> Split(std::string_view Text, char Separator) {
  std::vector<std::string_view> Parts;
  for (;;) {
    const std::size_t At = Text.find(Separator);
    Parts.push_back(Text.substr(0, At));
    if (At == std::string_view::npos) return Parts;
    Text.remove_prefix(At + 1);
  }
}

// 1 to MaxDigits ASCII digits with a value up to Max.
bool ParseDecimal(std::string_view Text, std::size_t MaxDigits, uint32_t Max, uint32_t& Value) {
  if (Text.empty() || Text.size() > MaxDigits) return false;
  Value = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    Value = Value * 10 + static_cast<uint32_t>(C - '0');
  }
  return Value <= Max;
}

constexpr std::size_t kSlotCount = 128;
constexpr std::size_t kReplyBufferSize = 256;
constexpr uint32_t kEchoTimeoutMs = 800;
// A safety bound only: every request ends by its own 800 ms time-out.
constexpr uint32_t kGroupWaitMs = 5800;
constexpr std::size_t kPayloadSize = 16;

// One outstanding echo request; the probe holds the reply, and is reused
// batch after batch.
struct TPingSlot {
  std::unique_ptr<TEchoProbe> Probe;
  uint32_t Target = 0;
};

// Waits until every probe of the group has completed, or until the bound has
// passed. A wait ends on any one completion, so the completed ones are taken
// out and the rest waited for again against the same deadline. A wait that
// fails or runs out ends the waiting: what has not completed by then counts
// as unanswered.
void WaitForGroup(IIcmpEcho& Icmp, std::span<TPingSlot> Group) {
  std::vector<TEchoProbe*> Pending;
  for (TPingSlot& Slot : Group) Pending.push_back(Slot.Probe.get());
  const uint64_t Deadline = MonotonicMs() + kGroupWaitMs;
  while (!Pending.empty()) {
    const uint64_t Now = MonotonicMs();
    if (Now >= Deadline) return;
    const int Index = Icmp.WaitAny(Pending.data(), Pending.size(), static_cast<uint32_t>(Deadline - Now));
    if (Index < 0) return;
    // A completed probe stays completed: the one that ended the wait, and
    // every other that has completed meanwhile.
    std::erase_if(Pending, [&](TEchoProbe* Probe) { return Icmp.Completed(*Probe); });
  }
}

TResolvedAddress ToResolved(uint32_t Address) {
  TResolvedAddress Resolved;
  Resolved.Family = TAddressFamily::afInet;
  Resolved.Bytes[0] = static_cast<uint8_t>(Address >> 24);
  Resolved.Bytes[1] = static_cast<uint8_t>(Address >> 16);
  Resolved.Bytes[2] = static_cast<uint8_t>(Address >> 8);
  Resolved.Bytes[3] = static_cast<uint8_t>(Address);
  return Resolved;
}

bool IsEchoFrom(const TEchoReply& Reply, uint32_t Target) {
  if (Reply.Status != kIcmpSuccess || Reply.Responder.Family != TAddressFamily::afInet) return false;
  const TResolvedAddress Expected = ToResolved(Target);
  return std::equal(Expected.Bytes, Expected.Bytes + 4, Reply.Responder.Bytes);
}

// A neighbour row that names a device inside the range.
bool IsUsableRow(const TNeighborRow& Row, const TNetworkRange& Range, uint32_t Mask) {
  if (Row.Family != TAddressFamily::afInet) return false;
  if ((Row.Address & Mask) != Range.NetworkBase || Row.Address < Range.First || Row.Address > Range.Last)
    return false;
  if (Row.PhysicalAddressLength != 6) return false;
  if (Row.State == TNeighborState::nsUnreachable || Row.State == TNeighborState::nsIncomplete) return false;
  const std::string Mac = MacToText(Row.PhysicalAddress, 6);
  if (Mac == "ff:ff:ff:ff:ff:ff" || Mac == "00:00:00:00:00:00") return false;
  // IPv4 multicast groups map to 01:00:5e:...
  const uint8_t* Bytes = Row.PhysicalAddress;
  return !(Bytes[0] == 0x01 && Bytes[1] == 0x00 && Bytes[2] == 0x5E);
}

}  // namespace

uint32_t PrefixMask(int32_t Prefix) {
  if (Prefix <= 0) return 0;
  if (Prefix >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - Prefix);
}

TNetworkCheck ParseNetwork(std::string_view Text, TNetworkRange& Range) {
  const std::vector<std::string_view> Parts = Split(TrimControlAndBlank(Text), '/');
  if (Parts.size() != 2) return ncInvalid;
  const std::vector<std::string_view> Bytes = Split(Parts[0], '.');
  if (Bytes.size() != 4) return ncInvalid;
  uint32_t Address = 0;
  for (std::string_view Part : Bytes) {
    uint32_t Byte;
    if (!ParseDecimal(Part, 3, 255, Byte)) return ncInvalid;
    Address = (Address << 8) | Byte;
  }
  uint32_t Prefix;
  if (!ParseDecimal(Parts[1], 2, 32, Prefix)) return ncInvalid;

  TNetworkRange Result;
  Result.Prefix = static_cast<int32_t>(Prefix);
  Result.NetworkBase = Address & PrefixMask(Result.Prefix);
  if (Prefix == 32) {
    Result.First = Result.Last = Result.NetworkBase;
  } else if (Prefix == 31) {
    Result.First = Result.NetworkBase;
    Result.Last = Result.NetworkBase + 1;
  } else {
    // 64 bits: /0 is 2^32 addresses.
    const uint64_t Size = uint64_t{1} << (32 - Prefix);
    if (Size - 2 > 4096) return ncTooLarge;
    Result.First = Result.NetworkBase + 1;
    Result.Last = static_cast<uint32_t>(Result.NetworkBase + Size - 2);
  }
  Range = Result;
  return ncOk;
}

std::string Ipv4ValueToText(uint32_t Value) {
  return std::to_string(Value >> 24) + '.' + std::to_string((Value >> 16) & 0xFF) + '.' +
         std::to_string((Value >> 8) & 0xFF) + '.' + std::to_string(Value & 0xFF);
}

std::string MacToText(const uint8_t* Bytes, std::size_t Count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Text;
  for (std::size_t I = 0; I < Count; ++I) {
    if (I > 0) Text += ':';
    Text += kHex[Bytes[I] >> 4];
    Text += kHex[Bytes[I] & 0x0F];
  }
  return Text;
}

std::vector<TLocalAddress> LocalAddressesOf(const std::vector<TAdapter>& Adapters) {
  std::vector<TLocalAddress> Addresses;
  for (const TAdapter& Adapter : Adapters) {
    // Tunnels and every other kind stay in; only the loopback is left out.
    if (!Adapter.Up || Adapter.Loopback) continue;
    const std::string Mac = Adapter.HardwareAddress.size() == 6 ? MacToText(Adapter.HardwareAddress.data(), 6) : "";
    for (const TAdapterIpv4& Ipv4 : Adapter.Addresses) {
      if ((Ipv4.Address & 0xFFFF0000u) == 0xA9FE0000u) continue;  // 169.254.0.0/16
      TLocalAddress Local;
      Local.Ip = Ipv4ValueToText(Ipv4.Address);
      Local.IpValue = Ipv4.Address;
      Local.Prefix = Ipv4.Prefix;
      Local.Mac = Mac;
      Local.InterfaceName = Adapter.FriendlyName;
      Addresses.push_back(std::move(Local));
    }
  }
  return Addresses;
}

std::vector<TLocalAddress> GetLocalAddresses() {
  std::vector<TAdapter> Adapters;
  if (GetAdapters(Adapters) != 0) return {};
  return LocalAddressesOf(Adapters);
}

std::string InterfaceAlias(const TNeighborRow& Row) { return GetInterfaceAlias(Row.InterfaceLuid, Row.InterfaceIndex); }

TArpServices SystemArpServices() {
  TArpServices Services;
  Services.OpenIcmp = [](uint32_t& Error) { return OpenIcmpEcho(TAddressFamily::afInet, Error); };
  Services.ReadNeighbors = [](std::vector<TNeighborRow>& Rows) { return GetIpv4Neighbors(Rows); };
  Services.LocalAddresses = [] { return GetLocalAddresses(); };
  Services.Alias = [](const TNeighborRow& Row) { return InterfaceAlias(Row); };
  return Services;
}

TArpMeasurement::TArpMeasurement(const TAgentRequest& Request, TEmitProc Emit)
    : TArpMeasurement(Request, std::move(Emit), SystemArpServices()) {}

TArpMeasurement::TArpMeasurement(const TAgentRequest& Request, TEmitProc Emit, TArpServices Services)
    : TMeasurement(Request.Id, std::move(Emit)), FNetwork(Request.Network), FServices(std::move(Services)) {}

// Run belongs to this part of the object: its thread has to end before the
// part goes.
TArpMeasurement::~TArpMeasurement() { WaitFor(); }

void TArpMeasurement::Run() {
  TNetworkRange Range;
  switch (ParseNetwork(FNetwork, Range)) {
    case ncOk:
      break;
    case ncInvalid:
      throw EAgentError(UiText(TextInvalidNetwork));
    case ncTooLarge:
      throw EAgentError(UiText(TextNetworkTooLarge));
  }
  const uint32_t Mask = PrefixMask(Range.Prefix);

  uint32_t OpenError = 0;
  const std::unique_ptr<IIcmpEcho> Icmp = FServices.OpenIcmp(OpenError);
  if (!Icmp) throw EAgentError(UiText(TextIcmpUnavailable, static_cast<long long>(OpenError)));

  // Declared after the service: the probes go before it does.
  std::vector<TPingSlot> Slots(kSlotCount);
  for (TPingSlot& Slot : Slots) Slot.Probe = Icmp->NewProbe(kReplyBufferSize);
  static constexpr uint8_t kPayload[kPayloadSize] = {'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L',
                                                     'L', 'L', 'L', 'L', 'L', 'L', 'L', 'L'};
  std::set<uint32_t> Responders;

  // The sweep. Each ping makes the system resolve the address into its
  // neighbour table, whether or not the device answers it.
  uint32_t Current = Range.First;
  bool SweepEnded = false;
  while (!SweepEnded && Current <= Range.Last && !IsCancelled()) {
    std::size_t Used = 0;
    do {
      TPingSlot& Slot = Slots[Used];
      Slot.Target = Current;
      // A request that fails at once counts as completed, and unanswered.
      Icmp->Send(*Slot.Probe, ToResolved(Current), 0, kPayload, kEchoTimeoutMs);
      ++Used;
      // 255.255.255.255 is the last address there is: no increment past it.
      if (Current == 0xFFFFFFFFu) {
        SweepEnded = true;
        break;
      }
      ++Current;
    } while (Used < kSlotCount && Current <= Range.Last);

    const std::span<TPingSlot> Batch(Slots.data(), Used);
    for (std::size_t Start = 0; Start < Used; Start += kMaxWaitEvents)
      WaitForGroup(*Icmp, Batch.subspan(Start, std::min(kMaxWaitEvents, Used - Start)));

    for (TPingSlot& Slot : Batch) {
      TEchoReply Reply;
      // A request still in flight after the wait counts as unanswered. Only
      // the target's own echo reply counts; a router's unreachable report
      // about it does not.
      if (Icmp->Completed(*Slot.Probe) && Icmp->Reply(*Slot.Probe, Reply) && IsEchoFrom(Reply, Slot.Target))
        Responders.insert(Slot.Target);
    }
  }
  if (IsCancelled()) return;

  std::vector<TNeighborRow> Rows;
  const uint32_t TableError = FServices.ReadNeighbors(Rows);
  if (TableError != 0) throw EAgentError(UiText(TextArpTableFailed, static_cast<long long>(TableError)));

  // One entry per address; the map keeps them in address order, which is
  // the order of the event.
  std::map<uint32_t, TArpEntry> Entries;
  for (const TNeighborRow& Row : Rows) {
    if (!IsUsableRow(Row, Range, Mask) || Entries.contains(Row.Address)) continue;
    TArpEntry Entry;
    Entry.Ip = Ipv4ValueToText(Row.Address);
    Entry.Mac = MacToText(Row.PhysicalAddress, 6);
    Entry.InterfaceName = FServices.Alias(Row);
    Entry.Responds = Responders.contains(Row.Address);
    Entry.SortKey = Row.Address;
    Entries.emplace(Row.Address, std::move(Entry));
  }

  // The system keeps no neighbour entry for its own addresses. They are
  // tested against the network only: an own address may be the network's
  // first or last one.
  for (const TLocalAddress& Local : FServices.LocalAddresses()) {
    if ((Local.IpValue & Mask) != Range.NetworkBase || Local.Mac.empty() || Entries.contains(Local.IpValue)) continue;
    TArpEntry Entry;
    Entry.Ip = Local.Ip;
    Entry.Mac = Local.Mac;
    Entry.InterfaceName = Local.InterfaceName;
    Entry.Responds = Responders.contains(Local.IpValue);
    Entry.SortKey = Local.IpValue;
    Entries.emplace(Local.IpValue, std::move(Entry));
  }

  std::vector<TArpEntry> Sorted;
  Sorted.reserve(Entries.size());
  for (auto& [Address, Entry] : Entries) Sorted.push_back(std::move(Entry));
  EmitLine(ArpEvent(Id(), Sorted));
}

}  // namespace ostrel
