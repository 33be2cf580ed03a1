/*
 * Reads the system's network state through the IP Helper API and copies it into the program's own
 * records: the IPv4 neighbor table, the IPv4 adapters with their unicast addresses, and the alias
 * of one interface. Each function clears its output first, so a failing query leaves it empty, and
 * returns the Windows status or 0. The system's buffers are released on every path: the neighbor
 * table through a unique_ptr calling FreeMibTable, the adapter list by a vector that owns its
 * memory.
 */
#include "platform/Platform.Network.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {

namespace {

// Deleter that hands a table allocated by GetIpNetTable2 back to FreeMibTable.
struct TMibTableFree {
  void operator()(void* Table) const noexcept { FreeMibTable(Table); }
};

}  // namespace

// Queries only the AF_INET table but still maps an AF_INET6 row (family set, Address left default)
// and skips rows of any other family.
uint32_t GetIpv4Neighbors(std::vector<TNeighborRow>& Rows) {
  Rows.clear();
  PMIB_IPNET_TABLE2 Table = nullptr;
  const DWORD Result = GetIpNetTable2(AF_INET, &Table);
  if (Result != NO_ERROR) return Result;
  // From here the table is freed at every exit, including the final return.
  const std::unique_ptr<MIB_IPNET_TABLE2, TMibTableFree> Owner(Table);

  Rows.reserve(Table->NumEntries);
  for (ULONG I = 0; I < Table->NumEntries; ++I) {
    const MIB_IPNET_ROW2& Source = Table->Table[I];
    TNeighborRow Row;
    if (Source.Address.si_family == AF_INET) {
      Row.Family = TAddressFamily::afInet;
      Row.Address = ntohl(Source.Address.Ipv4.sin_addr.s_addr);
    } else if (Source.Address.si_family == AF_INET6) {
      Row.Family = TAddressFamily::afInet6;
    } else {
      continue;
    }
    Row.InterfaceIndex = Source.InterfaceIndex;
    Row.InterfaceLuid = Source.InterfaceLuid.Value;
    // Clamped to the record's capacity, so a longer hardware address is cut short instead of
    // overrunning PhysicalAddress.
    const ULONG Length = std::min<ULONG>(Source.PhysicalAddressLength, kMaxPhysicalAddress);
    std::memcpy(Row.PhysicalAddress, Source.PhysicalAddress, Length);
    Row.PhysicalAddressLength = Length;
    // Same values by design; a state Windows may add later passes as it is.
    Row.State = static_cast<TNeighborState>(Source.State);
    Rows.push_back(Row);
  }
  return 0;
}

// The buffer starts at 16384 bytes; on ERROR_BUFFER_OVERFLOW the API has written the size it needs
// into Size, and the loop retries, since adapters may change between calls.
uint32_t GetAdapters(std::vector<TAdapter>& Adapters) {
  Adapters.clear();
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG Size = 16384;
  // Whole 64-bit words keep the adapter records aligned.
  std::vector<ULONGLONG> Buffer;
  ULONG Result;
  do {
    // Rounds up to whole words: 20001 bytes gives 2501 words, and Size then reports the 20008
    // bytes actually held.
    Buffer.resize((Size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
    Size = static_cast<ULONG>(Buffer.size() * sizeof(ULONGLONG));
    Result = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                  reinterpret_cast<PIP_ADAPTER_ADDRESSES>(Buffer.data()), &Size);
  } while (Result == ERROR_BUFFER_OVERFLOW);
  if (Result != NO_ERROR) return Result;

  // The records and their linked address lists all live inside Buffer, so Buffer must outlive this
  // loop.
  for (auto* Source = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(Buffer.data()); Source; Source = Source->Next) {
    TAdapter Adapter;
    if (Source->FriendlyName) Adapter.FriendlyName = WideToUtf8(Source->FriendlyName);
    Adapter.InterfaceIndex = Source->IfIndex;
    Adapter.Up = Source->OperStatus == IfOperStatusUp;
    Adapter.Loopback = Source->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    const ULONG Length = std::min<ULONG>(Source->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    Adapter.HardwareAddress.assign(Source->PhysicalAddress, Source->PhysicalAddress + Length);
    for (auto* Unicast = Source->FirstUnicastAddress; Unicast; Unicast = Unicast->Next) {
      const SOCKADDR* Address = Unicast->Address.lpSockaddr;
      // Only IPv4 unicast entries with an address are kept.
      if (!Address || Address->sa_family != AF_INET) continue;
      sockaddr_in Ipv4;
      // Copied out rather than read through a cast, so the sockaddr_in read needs no particular
      // alignment.
      std::memcpy(&Ipv4, Address, sizeof Ipv4);
      Adapter.Addresses.push_back({ntohl(Ipv4.sin_addr.s_addr), static_cast<int32_t>(Unicast->OnLinkPrefixLength)});
    }
    Adapters.push_back(std::move(Adapter));
  }
  return 0;
}

// A nonzero Luid is used as given; only a zero one is looked up from Index. Any failure gives an
// empty string.
std::string GetInterfaceAlias(uint64_t Luid, uint32_t Index) {
  NET_LUID Interface;
  Interface.Value = Luid;
  if (Interface.Value == 0 && ConvertInterfaceIndexToLuid(Index, &Interface) != NO_ERROR) return {};
  // NDIS_IF_MAX_STRING_SIZE characters and the terminating zero.
  wchar_t Alias[257] = {};
  if (ConvertInterfaceLuidToAlias(&Interface, Alias, 257) != NO_ERROR) return {};
  // Forces termination even if the call filled every unit.
  Alias[256] = L'\0';
  return WideToUtf8(Alias);
}

}  // namespace ostrel
