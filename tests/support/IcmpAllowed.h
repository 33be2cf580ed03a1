#pragma once
// The fixture of tests that send real ICMP on loopback: they are skipped
// where the system lets this user send none (an unprivileged build whose
// net.ipv4.ping_group_range leaves the user out, as on Debian's build
// daemons), while any other failure to open the ICMP service still fails.
#include <gtest/gtest.h>

#include "platform/Platform.Icmp.h"

namespace ostrel {

class TIcmpAllowedTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!IcmpAllowed()) GTEST_SKIP() << "this system lets this user send no ICMP";
  }
};

}  // namespace ostrel
