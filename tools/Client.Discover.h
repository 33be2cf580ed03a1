#pragma once
// Agents found by DNS-SD: how the client's HOST argument names one, and the
// listing that "ostrel-client discover" prints.
#include <string>
#include <vector>

#include "platform/Platform.DnsSdBrowse.h"

namespace ostrel {

enum class TAgentNameKind {
  akHost,            // a host name or an address, for the system resolver only
  akHostOrInstance,  // the resolver first; if it does not know the name, the instance of that label
  akInstance,        // an instance, looked up by DNS-SD only
};

struct TAgentName {
  TAgentNameKind Kind = TAgentNameKind::akHost;
  std::string Label;  // the instance label, unless akHost
};

// How HOST names an agent:
// - "LABEL._ostrelagent._tcp.local", ASCII case ignored and a final "."
//   allowed, with a LABEL that is not empty: the instance LABEL (akInstance);
// - a single label, that is a text without "." and ":" (so neither a dotted
//   name nor an IPv4 or IPv6 address): akHostOrInstance with that label, the
//   form the agent's own instance labels have;
// - anything else: akHost.
TAgentName ClassifyAgentName(const std::string& Host);

// The full DNS-SD name of the agent instance Label.
std::string AgentInstanceName(const std::string& Label);

// An address as people write it: "192.0.2.1", "fe80::1%2".
std::string AddressText(const TResolvedAddress& Address);

// The readable listing: a header and one row per agent with its instance
// label, host, port and addresses (separated by ", "), in aligned columns.
std::string AgentTable(const std::vector<TDnsSdService>& Agents);

// One agent as one JSON object on one line (without the line end):
// {"name":"office-pc","instance":"office-pc._ostrelagent._tcp.local",
//  "host":"office-pc.local","port":5033,"addresses":["192.0.2.1"]}
std::string AgentJson(const TDnsSdService& Agent);

}  // namespace ostrel
