// The whole scan with the system's services, on a thread inside a network
// namespace of its own (the measurement's thread is made there and stays
// there): a veth pair to a second namespace that holds one live host, and a
// static neighbour entry. Nothing leaves the two namespaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Agent.Protocol.h"
#include "measure/Agent.Arp.h"
#include "tests/support/LineSink.h"
#include "tests/support/posix/NetNamespaces.h"

namespace ostrel {
namespace {

TEST(ArpScan, SystemServicesInANamespace) {
  if (const std::string Why = TNetNamespaces::Unavailable(); !Why.empty()) GTEST_SKIP() << Why;
  TNetNamespaces Net("arp");
  ASSERT_TRUE(Net.Add("a") && Net.Add("b") && Net.Link("a", "va", "b", "vb"));
  ASSERT_TRUE(Net.Ip("a", "addr add 10.78.0.1/29 dev va") && Net.Ip("b", "addr add 10.78.0.2/29 dev vb") &&
              Net.Ip("a", "neigh add 10.78.0.3 lladdr 02:00:00:00:00:03 dev va nud permanent"));
  const std::string MacA = Net.Read("a", "cat /sys/class/net/va/address");
  const std::string MacB = Net.Read("b", "cat /sys/class/net/vb/address");
  ASSERT_EQ(MacA.size(), 17u);
  ASSERT_EQ(MacB.size(), 17u);

  TLineSink Sink;
  Net.RunIn("a", [&] {
    TAgentRequest Request;
    Request.Id = "7";
    Request.Cmd = "arp";
    Request.Network = "10.78.0.0/29";
    TArpMeasurement Scan(Request, Sink.Proc());
    Scan.Start();
    Scan.WaitFor();
  });
  // This PC's own address with its adapter's name, the live host that
  // answered, the static entry that did not; .4 to .6 are nobody.
  const std::vector<TArpEntry> Expected = {{"10.78.0.1", MacA, "va", true},
                                           {"10.78.0.2", MacB, "va", true},
                                           {"10.78.0.3", "02:00:00:00:00:03", "va", false}};
  EXPECT_EQ(Sink.Lines(), (std::vector<std::string>{ArpEvent("7", Expected), DoneEvent("7", "")}));
}

}  // namespace
}  // namespace ostrel
