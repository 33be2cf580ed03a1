#pragma once
// The local network as the system sees it: the IPv4 neighbour (ARP) table,
// the adapters with their IPv4 addresses, and interface aliases.
//
// Windows: GetIpNetTable2 / FreeMibTable, GetAdaptersAddresses,
// ConvertInterfaceIndexToLuid / ConvertInterfaceLuidToAlias. Linux: an
// rtnetlink RTM_GETNEIGH dump, getifaddrs, if_indextoname.
//
// Addresses are 32-bit values in host order (a.b.c.d is a*2^24 + ... + d);
// the backends swap the system's network-order values on entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.Socket.h"

namespace ostrel {

// The neighbour states in the order and with the values of Windows'
// NL_NEIGHBOR_STATE. Linux maps its NUD states: none and failed to
// unreachable, incomplete to incomplete, probe, delay, stale and reachable to
// themselves, permanent and noarp to permanent. Windows passes its value on
// as it is.
enum class TNeighborState : uint32_t {
  nsUnreachable = 0,
  nsIncomplete = 1,
  nsProbe = 2,
  nsDelay = 3,
  nsStale = 4,
  nsReachable = 5,
  nsPermanent = 6,
};

// The longest hardware address a row or adapter holds
// (IF_MAX_PHYS_ADDRESS_LENGTH).
inline constexpr std::size_t kMaxPhysicalAddress = 32;

struct TNeighborRow {
  TAddressFamily Family = TAddressFamily::afInet;
  uint32_t Address = 0;         // IPv4, host order; 0 for other families
  uint32_t InterfaceIndex = 0;
  uint64_t InterfaceLuid = 0;   // 0 where the system has no LUIDs (Linux)
  uint8_t PhysicalAddress[kMaxPhysicalAddress] = {};
  uint32_t PhysicalAddressLength = 0;  // at most kMaxPhysicalAddress
  TNeighborState State = TNeighborState::nsUnreachable;
};

// A snapshot of the IPv4 neighbour table, in the system's order. Returns 0,
// or the system's code (the GetIpNetTable2 result, errno of the netlink
// dump); Rows is then empty.
uint32_t GetIpv4Neighbors(std::vector<TNeighborRow>& Rows);

struct TAdapterIpv4 {
  uint32_t Address = 0;  // host order
  int32_t Prefix = 0;    // on-link prefix length
};

struct TAdapter {
  std::string FriendlyName;  // UTF-8; the interface name on Linux
  uint32_t InterfaceIndex = 0;
  bool Up = false;           // IfOperStatusUp; IFF_UP and IFF_RUNNING
  bool Loopback = false;     // IF_TYPE_SOFTWARE_LOOPBACK; IFF_LOOPBACK
  std::vector<uint8_t> HardwareAddress;  // empty when it has none
  std::vector<TAdapterIpv4> Addresses;   // unicast IPv4, in the system's order
};

// The adapters in the system's order. Returns 0, or the system's code
// (the GetAdaptersAddresses result, errno of getifaddrs); Adapters is then
// empty.
uint32_t GetAdapters(std::vector<TAdapter>& Adapters);

// The alias of an interface: by its LUID, or by its index when the LUID is 0.
// Empty when the system knows no such interface. Linux has no LUIDs and uses
// the index alone.
std::string GetInterfaceAlias(uint64_t Luid, uint32_t Index);

}  // namespace ostrel
