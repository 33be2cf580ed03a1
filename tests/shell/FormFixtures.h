#pragma once
// What the tests of the window's rules and of its views share: ports of
// their own (the server tests' TestBasePort), address rows, and a port held
// by another listener.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "measure/Agent.Arp.h"
#include "platform/Platform.Socket.h"
#include "tests/core/ServerSupport.h"

namespace ostrel {

inline TLocalAddress Address(const std::string& Ip, const std::string& Interface) {
  TLocalAddress A;
  A.Ip = Ip;
  A.InterfaceName = Interface;
  return A;
}

// Another program's listener on Port (IPv6 and IPv4), held while it lives.
inline TSocket HoldPort(uint16_t Port) {
  int Error = 0;
  TSocket Other = TSocket::OpenTcp(TAddressFamily::afInet6, Error);
  EXPECT_TRUE(Other.Valid());
  Other.SetV6Only(false);
  EXPECT_EQ(Other.Bind(Port), 0);
  EXPECT_EQ(Other.Listen(1), 0);
  return Other;
}

}  // namespace ostrel
