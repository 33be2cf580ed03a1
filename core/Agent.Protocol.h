#pragma once
// The wire format between a client and the agent: one JSON object per line in
// both directions. Requests are parsed here, and every event line the agent
// sends is built here and nowhere else.
//
// Everything in this module is pure text processing without shared state, so
// every function may be called from any thread at the same time. Texts are
// UTF-8; no function adds a line terminator (the session appends the LF).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One request line. A fresh record has empty texts, zero integers and false.
struct TAgentRequest {
  std::string Id;       // "id": echoed as "id" in every event about the request
  std::string Cmd;      // "cmd": "hello", "cancel", "trace" or "arp"
  std::string Host;     // "host": trace target as the user typed it
  std::string Mode;     // "mode": carried along, interpreted by nobody
  std::string Network;  // "network": IPv4 network of an ARP scan, prefix notation
  std::int32_t MaxHops = 0;  // "maxHops": 0 when the client gave none
  std::int32_t Queries = 0;  // "queries": probes per hop, 0 when none given
  bool IPv6 = false;         // "ipv6": prefer an IPv6 address for the target
};

// One probe of one hop. The trace starts a probe as not answered, without
// address or flag and with Rtt -1.0 (no time measured).
struct THopProbe {
  bool Answered = false;
  std::string Address;  // address of the replying node
  double Rtt = -1.0;    // milliseconds; negative when no time was measured
  std::string Flag;     // marker for special ICMP replies, empty when none
};

struct THop {
  std::int32_t Ttl = 0;           // hop number, counted from 1
  std::vector<THopProbe> Probes;  // in sending order
};

struct TArpEntry {
  std::string Ip;             // dotted IPv4 address
  std::string Mac;            // hardware address
  std::string InterfaceName;  // local interface, may be empty
  bool Responds = false;      // answered the ping sweep
  std::uint32_t SortKey = 0;  // the address in host order; orders, never sent
};

// Parses the bytes of one line (without CR and LF) into Request, which is
// reset first. Returns whether the line is a valid request: well-formed JSON
// in valid UTF-8 holding exactly one object whose "id" and "cmd" give
// non-empty texts. A string that decodes to no valid Unicode text (a lone
// surrogate escape such as \udc00) makes the line invalid as well, so every
// text that reaches the agent is valid UTF-8.
// Never throws; after an invalid line Request is a fresh record.
bool ParseRequest(std::string_view Line, TAgentRequest& Request) noexcept;

// Text as a JSON string literal, quotes included. Control characters, the
// quote, the backslash, U+2028 and U+2029 are escaped; everything else is
// copied unchanged. A byte that is not part of a well-formed UTF-8 sequence
// becomes U+FFFD, one per byte, so the result is always valid UTF-8.
std::string JsonQuote(std::string_view Text);

// Number text for "rtt": "0.0##" with a "." independent of any locale, the
// value rounded to three decimals with halves away from zero. The rounding
// works on the shortest decimal form of the double, so 1.2345 gives 1.235
// although its binary value lies just below the half. A value that is not
// finite gives 0.0 so that the line stays valid JSON.
std::string FormatRtt(double Value);

// The JSON object of one hop: {"ttl":N,"probes":[...]}.
std::string HopJson(const THop& Hop);

// Event lines. Each is one JSON object without whitespace, starting with the
// members "event" and "id".
std::string HelloEvent(std::string_view Id, std::string_view Name, std::string_view System);
std::string TargetEvent(std::string_view Id, std::string_view Host, std::string_view Address);
std::string HopEvent(std::string_view Id, const THop& Hop);
std::string NameEvent(std::string_view Id, std::string_view Address, std::string_view HostName,
                      std::int32_t HopNumber);
std::string ArpEvent(std::string_view Id, std::span<const TArpEntry> Entries);
// The member "message" is written only when Message is not empty.
std::string DoneEvent(std::string_view Id, std::string_view Message);
// The member "message" is always written, also when empty.
std::string ErrorEvent(std::string_view Id, std::string_view Message);

}  // namespace ostrel
