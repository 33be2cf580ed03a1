#pragma once
// What the system's firewall and network profiles say, as far as the user may
// read them without privileges: for the diagnosis, which decides from it
// whether the phone's connections reach the agent.
//
// Windows: INetFwPolicy2 (hnetcfg, through COM; reading needs no
// administrator): the current profile types, per current profile whether the
// firewall is on, its default inbound action and whether it blocks all
// inbound traffic, and the rules; INetworkListManager (netprofm): the
// connected networks and their categories. Wine answers E_NOTIMPL for the
// profile types, the enabled state and the networks' names (and a made-up
// "public" for their categories), and holds no rules.
// Linux: nothing can be read without root (nftables), so nothing is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// Firewall profile bits (NET_FW_PROFILE2_*).
enum : uint32_t {
  kFwProfileDomain = 1,
  kFwProfilePrivate = 2,
  kFwProfilePublic = 4,
  kFwProfileAll = 0x7FFFFFFF,
};
// Protocol numbers of a rule (NET_FW_IP_PROTOCOL_*).
enum : int32_t { kFwProtocolTcp = 6, kFwProtocolUdp = 17, kFwProtocolAny = 256 };

struct TFirewallRule {
  std::string Name;
  bool Enabled = false;
  bool Inbound = false;  // else outbound
  bool Allow = false;    // else block
  // The program the rule is for, with environment variables expanded; empty
  // for every program.
  std::string Application;
  int32_t Protocol = kFwProtocolAny;
  // The local ports as the rule gives them: "*" or empty for all, else a
  // list such as "5033", "5033-5040", "80,443" (or a keyword like "RPC").
  std::string LocalPorts;
  uint32_t Profiles = kFwProfileAll;
};

// One active profile. A value the system did not give is empty.
struct TFirewallProfile {
  uint32_t Type = 0;  // one kFwProfile* bit
  std::optional<bool> Enabled;
  std::optional<bool> BlocksInboundByDefault;  // default inbound action "block"
  std::optional<bool> BlocksAllInbound;        // "block all incoming connections", allowed programs too
  uint32_t Error = 0;  // the status of the first value the system did not give
};

enum class TNetworkCategory { nkPublic, nkPrivate, nkDomain };

struct TNetworkProfile {
  std::string Name;
  TNetworkCategory Category = TNetworkCategory::nkPublic;
};

struct TFirewallState {
  // False where the user cannot read the system's firewall at all (Linux):
  // nothing below is filled then.
  bool Readable = false;
  // The active profiles; empty when the system did not say which (then
  // ProfilesError holds its status, an HRESULT on Windows).
  std::optional<std::vector<TFirewallProfile>> Profiles;
  uint32_t ProfilesError = 0;
  // Every rule; empty when the system gave no list (RulesError).
  std::optional<std::vector<TFirewallRule>> Rules;
  uint32_t RulesError = 0;
  // The connected networks; empty when the system did not say (NetworksError).
  std::optional<std::vector<TNetworkProfile>> Networks;
  uint32_t NetworksError = 0;
};

// Reads what the user may read. Never raises; what the system refuses stays
// empty with its status.
TFirewallState ReadFirewall();

}  // namespace ostrel
