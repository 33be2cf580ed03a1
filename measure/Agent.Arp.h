#pragma once
// The ARP scan and what it stands on: the network range of a request, the
// text forms of IPv4 and MAC addresses, this PC's own IPv4 addresses and the
// interface behind a neighbour entry.
//
// IPv4 addresses are 32-bit values in host order, so that numeric order is
// address order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.Measurement.h"
#include "core/Agent.Protocol.h"
#include "platform/Platform.Icmp.h"
#include "platform/Platform.Network.h"

namespace ostrel {

enum TNetworkCheck { ncOk, ncInvalid, ncTooLarge };

// A network to scan. First..Last (inclusive) leaves out the network and the
// broadcast address, except for /31 and /32, where every address counts.
struct TNetworkRange {
  uint32_t NetworkBase = 0;  // the address with the host bits cleared
  int32_t Prefix = 0;        // 0..32
  uint32_t First = 0;
  uint32_t Last = 0;
};

// "a.b.c.d/p" with 1 to 3 digits per byte (leading zeros allowed), a prefix
// of 1 or 2 digits up to 32, and nothing else but blanks and control
// characters around it. ncTooLarge for more than 4096 addresses to scan,
// which makes /20 the largest network. Range is filled only with ncOk.
TNetworkCheck ParseNetwork(std::string_view Text, TNetworkRange& Range);

// The mask of a prefix: 0 for /0.
uint32_t PrefixMask(int32_t Prefix);

// "a.b.c.d", decimal without leading zeros.
std::string Ipv4ValueToText(uint32_t Value);

// The first Count bytes as lower-case hex pairs joined by ":".
std::string MacToText(const uint8_t* Bytes, std::size_t Count);

struct TLocalAddress {
  std::string Ip;             // "a.b.c.d"
  uint32_t IpValue = 0;       // host order
  int32_t Prefix = 0;         // on-link prefix length
  std::string Mac;            // empty unless the adapter's address has 6 bytes
  std::string InterfaceName;  // the adapter's friendly name
};

// This PC's IPv4 addresses: of every adapter that is up and not the
// loopback, every address but link-local ones (169.254.0.0/16), in the
// system's order. Empty when the system cannot list its adapters.
std::vector<TLocalAddress> GetLocalAddresses();
// The same choice over a given adapter list.
std::vector<TLocalAddress> LocalAddressesOf(const std::vector<TAdapter>& Adapters);

// The alias of the interface a neighbour row was learnt on; empty when the
// system cannot tell.
std::string InterfaceAlias(const TNeighborRow& Row);

// What the scan takes from the system. The measurement of a request uses the
// system's own; tests put their fakes in.
struct TArpServices {
  // Null on failure, with the system's code in Error.
  std::function<std::unique_ptr<IIcmpEcho>(uint32_t& Error)> OpenIcmp;
  // 0 or the system's code.
  std::function<uint32_t(std::vector<TNeighborRow>& Rows)> ReadNeighbors;
  std::function<std::vector<TLocalAddress>()> LocalAddresses;
  std::function<std::string(const TNeighborRow& Row)> Alias;
};
TArpServices SystemArpServices();

// The "arp" command: pings every address of the network, 128 at a time, so
// that the system learns its neighbours; then reports the usable neighbour
// entries and this PC's own addresses inside the network, in address order,
// as one "arp" event. A cancel is looked at before each batch and once after
// the sweep; a cancelled scan sends no "arp" event.
class TArpMeasurement : public TMeasurement {
public:
  TArpMeasurement(const TAgentRequest& Request, TEmitProc Emit);
  TArpMeasurement(const TAgentRequest& Request, TEmitProc Emit, TArpServices Services);
  ~TArpMeasurement() override;

protected:
  void Run() override;

private:
  const std::string FNetwork;
  const TArpServices FServices;
};

}  // namespace ostrel
