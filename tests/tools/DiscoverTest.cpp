/*
 * Tests ClassifyAgentName on host arguments, and the column text and JSON that AgentTable and
 * AgentJson build from discovered services.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/Client.Discover.h"

namespace ostrel {
namespace {

TEST(Discover, ClassifiesTheHostArgument) {
  using K = TAgentNameKind;
  // Per the cases, a name ending in ._ostrelagent._tcp.local, in any case and with or without a
  // final dot, with a nonempty label, is an instance. A lone word may be either. Anything else,
  // including IP addresses, other services and the empty string, is a host with no label.
  struct TCase {
    const char* Host;
    TAgentNameKind Kind;
    const char* Label;
  } const Cases[] = {
      {"office-pc._ostrelagent._tcp.local", K::akInstance, "office-pc"},
      {"Office-PC._OstrelAgent._TCP.Local.", K::akInstance, "Office-PC"},
      {"my pc._ostrelagent._tcp.local", K::akInstance, "my pc"},
      {"._ostrelagent._tcp.local", K::akHost, ""},  // no label
      {"_ostrelagent._tcp.local", K::akHost, ""},
      {"office-pc._other._tcp.local", K::akHost, ""},
      {"office-pc", K::akHostOrInstance, "office-pc"},
      {"localhost", K::akHostOrInstance, "localhost"},
      {"office-pc.local", K::akHost, ""},
      {"office-pc.", K::akHost, ""},
      {"192.168.1.20", K::akHost, ""},
      {"::1", K::akHost, ""},
      {"fe80::1%eth0", K::akHost, ""},
      {"", K::akHost, ""},
  };
  for (const TCase& Case : Cases) {
    const TAgentName Name = ClassifyAgentName(Case.Host);
    EXPECT_EQ(Name.Kind, Case.Kind) << Case.Host;
    EXPECT_EQ(Name.Label, Case.Label) << Case.Host;
  }
}

TDnsSdService Agent(const std::string& Name, const std::string& Host, uint16_t Port) {
  TDnsSdService Service{Name, Host, Port, {}};
  TResolvedAddress V4;
  V4.Bytes[0] = 192, V4.Bytes[1] = 0, V4.Bytes[2] = 2, V4.Bytes[3] = 1;
  TResolvedAddress V6;
  V6.Family = TAddressFamily::afInet6;
  V6.Bytes[0] = 0xfe, V6.Bytes[1] = 0x80, V6.Bytes[15] = 1;
  V6.ScopeId = 3;
  Service.Addresses = {V4, V6};
  return Service;
}

TEST(Discover, ListsAgentsInColumnsAndAsJson) {
  const std::vector<TDnsSdService> Agents{Agent("office-pc", "office-pc.local", 5033),
                                          Agent("B\xC3\xBCro", "b\xC3\xBCro.local", 5034)};
  // Each column is as wide as its widest entry plus two, counting characters, not bytes. The name
  // column is 11: office-pc is 9 plus 2, and Büro is 4 characters (5 bytes) plus 7 spaces.
  EXPECT_EQ(AgentTable(Agents),
            "name       host             port   addresses\n"
            "office-pc  office-pc.local  5033   192.0.2.1, fe80::1%3\n"
            "B\xC3\xBCro       b\xC3\xBCro.local       5034   192.0.2.1, fe80::1%3\n");
  // The instance is the name followed by ._ostrelagent._tcp.local, and the addresses keep their
  // order.
  EXPECT_EQ(AgentJson(Agents[1]),
            "{\"name\":\"B\xC3\xBCro\",\"instance\":\"B\xC3\xBCro._ostrelagent._tcp.local\","
            "\"host\":\"b\xC3\xBCro.local\",\"port\":5034,\"addresses\":[\"192.0.2.1\",\"fe80::1%3\"]}");
  // An empty host and no addresses still give every field, as "" and [].
  TDnsSdService Bare{"x", "", 1, {}};
  EXPECT_EQ(AgentJson(Bare), "{\"name\":\"x\",\"instance\":\"x._ostrelagent._tcp.local\",\"host\":\"\",\"port\":1,"
                             "\"addresses\":[]}");
}

}  // namespace
}  // namespace ostrel
