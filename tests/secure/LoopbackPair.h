#pragma once
// A TCP connection over the loopback interface, both ends in one test.
#include <gtest/gtest.h>

#include "platform/Platform.Socket.h"

namespace ostrel {

struct TLoopbackPair {
  TSocket Client;
  TSocket Server;
};

// Both ends connected and blocking; both invalid (with a test failure) when
// the system refuses.
inline TLoopbackPair ConnectOverLoopback(TAddressFamily Family = TAddressFamily::afInet) {
  int Error = 0;
  TSocket Listener = TSocket::OpenTcp(Family, Error);
  EXPECT_TRUE(Listener) << "socket: " << Error;
  if (!Listener) return {};
  EXPECT_EQ(Listener.BindLoopback(0), 0);
  EXPECT_EQ(Listener.Listen(1), 0);
  const uint16_t Port = Listener.LocalPort();
  EXPECT_NE(Port, 0);
  TLoopbackPair Pair;
  Pair.Client = TSocket::OpenTcp(Family, Error);
  EXPECT_TRUE(Pair.Client) << "socket: " << Error;
  if (!Pair.Client) return {};
  Error = Pair.Client.ConnectLoopback(Port);
  EXPECT_EQ(Error, 0) << "connect";
  if (Error) return {};
  Pair.Server = Listener.Accept(&Error);
  EXPECT_TRUE(Pair.Server) << "accept: " << Error;
  if (!Pair.Server) return {};
  return Pair;
}

}  // namespace ostrel
