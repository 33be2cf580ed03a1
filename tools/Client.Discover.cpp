/*
 * Turns what DNS-SD browsing finds into the client's text and JSON listings, and decides how a
 * HOST argument names an agent. ClassifyAgentName strips one final dot and tests for the instance
 * suffix, which AgentInstanceName builds from an empty label. AddressText is shared by the table
 * and the JSON output. The table is built in two passes: the first finds the widest name and host,
 * counted in characters by Width, and the second pads every row to those widths.
 */
#include "tools/Client.Discover.h"

#include <algorithm>
#include <cstring>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Protocol.h"
#include "secure/Agent.WinApi.h"

namespace ostrel {
namespace {

// Columns are aligned by characters, not bytes: UTF-8 continuation bytes do
// not count.
std::size_t Width(const std::string& Text) {
  // A byte counts unless its top two bits are 10, so a two-byte "é" counts as one character.
  return static_cast<std::size_t>(
      std::count_if(Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& Text, std::size_t To) {
  // Text as wide as To or wider gets no padding, so a long cell pushes its row out instead of
  // being cut.
  return Text + std::string(To > Width(Text) ? To - Width(Text) : 0, ' ');
}

std::string Addresses(const TDnsSdService& Agent) {
  std::string Text;
  // The first address gets no leading separator, and an agent without addresses gives an empty
  // cell.
  for (const TResolvedAddress& Address : Agent.Addresses) Text += (Text.empty() ? "" : ", ") + AddressText(Address);
  return Text;
}

}  // namespace

std::string AgentInstanceName(const std::string& Label) {
  return Label + "." + kBonjourServiceType + "." + kBonjourDomain;
}

TAgentName ClassifyAgentName(const std::string& Host) {
  std::string Name = Host;
  if (!Name.empty() && Name.back() == '.') Name.pop_back();
  // Suffix is ".", the service type, "." and the domain; requiring Name to be longer than it keeps
  // an empty label out, and the label keeps the case the user typed.
  const std::string Suffix = AgentInstanceName("");
  if (Name.size() > Suffix.size() && SameDnsName(Name.substr(Name.size() - Suffix.size()), Suffix))
    return {TAgentNameKind::akInstance, Name.substr(0, Name.size() - Suffix.size())};
  // This tests Host itself, not the trimmed Name, so "pc." with its final dot is akHost, while
  // "pc" is akHostOrInstance.
  if (!Host.empty() && Host.find_first_of(".:") == std::string::npos) return {TAgentNameKind::akHostOrInstance, Host};
  return {TAgentNameKind::akHost, {}};
}

std::string AddressText(const TResolvedAddress& Address) {
  if (Address.Family == TAddressFamily::afInet6) return Ipv6ToText(Address.Bytes, Address.ScopeId);
  uint32_t Ipv4 = 0;
  // This copies the first four bytes in memory order, and Ipv4ToText receives them in that order.
  std::memcpy(&Ipv4, Address.Bytes, 4);
  return Ipv4ToText(Ipv4);
}

std::string AgentTable(const std::vector<TDnsSdService>& Agents) {
  // The headers count too, so each column is at least four characters wide even with no agents.
  std::size_t NameWidth = Width("name"), HostWidth = Width("host");
  for (const TDnsSdService& Agent : Agents) {
    NameWidth = std::max(NameWidth, Width(Agent.Name));
    HostWidth = std::max(HostWidth, Width(Agent.Host));
  }
  std::string Table = Padded("name", NameWidth) + "  " + Padded("host", HostWidth) + "  port   addresses\n";
  for (const TDnsSdService& Agent : Agents) {
    // The port is padded to 5, the width of "65535", which matches the header's "port" plus three
    // spaces before "addresses".
    Table += Padded(Agent.Name, NameWidth) + "  " + Padded(Agent.Host, HostWidth) + "  " +
             Padded(std::to_string(Agent.Port), 5) + "  " + Addresses(Agent) + "\n";
  }
  return Table;
}

std::string AgentJson(const TDnsSdService& Agent) {
  // The instance field is rebuilt from the label with AgentInstanceName, not taken from the browse
  // result.
  std::string Line = "{\"name\":" + JsonQuote(Agent.Name) +
                     ",\"instance\":" + JsonQuote(AgentInstanceName(Agent.Name)) +
                     ",\"host\":" + JsonQuote(Agent.Host) + ",\"port\":" + std::to_string(Agent.Port) +
                     ",\"addresses\":[";
  for (std::size_t I = 0; I < Agent.Addresses.size(); ++I)
    Line += (I ? "," : "") + JsonQuote(AddressText(Agent.Addresses[I]));
  return Line + "]}";
}

}  // namespace ostrel
