#include "platform/Platform.Firewall.h"

namespace ostrel {

// nftables (and iptables, ufw or firewalld above it) can be read by root
// only; the diagnosis says how to look.
TFirewallState ReadFirewall() { return {}; }

}  // namespace ostrel
