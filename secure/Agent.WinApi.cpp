/*
 * Implements the socket and address helpers: fixed keep-alive settings handed to the platform's
 * SetSocketKeepAlive, and IPv4 and IPv6 addresses rendered as text.
 */
#include "secure/Agent.WinApi.h"

#include <cstdio>
#include <cstring>

namespace ostrel {

void SetKeepAlive(TNativeSocket Socket) {
  TKeepAlive Settings;
  Settings.Enabled = 1;
  Settings.IdleSeconds = 60;
  Settings.IntervalSeconds = 10;
  Settings.ProbeCount = 5;
  SetSocketKeepAlive(Socket, Settings);
}

std::string Ipv4ToText(uint32_t Address) {
  // The bytes in memory order, whatever the host's byte order.
  uint8_t Bytes[4];
  std::memcpy(Bytes, &Address, sizeof Bytes);
  char Text[16];
  std::snprintf(Text, sizeof Text, "%u.%u.%u.%u", Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
  return Text;
}

std::string Ipv6ToText(const uint8_t (&Address)[16], uint32_t ScopeId) {
  std::string Text;
  if (!Ipv6AddressText(Address, Text)) return {};
  if (ScopeId != 0) Text.append(1, '%').append(std::to_string(ScopeId));
  return Text;
}

}  // namespace ostrel
