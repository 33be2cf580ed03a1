#pragma once
// What the server tests share: a key, ports of their own, a client that
// connects over loopback, and the lines they send and expect.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Agent.Client.h"
#include "core/Agent.Identity.h"
#include "core/Agent.Protocol.h"
#include "platform/Platform.Socket.h"
#include "secure/Agent.PskKey.h"
#include "tests/support/Eventually.h"

namespace ostrel {

inline TPskKey TestKey(uint8_t Seed) {
  TPskKey Key;
  for (std::size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<uint8_t>(Seed + I);
  return Key;
}

// Eight ports in a row that no other test process on the machine draws (a
// server's first port and its fall-backs), away from the agent's own 5033
// and below the ephemeral range (from 32768 on Linux, 49152 on Windows), so
// that no client connection of a neighbouring test holds one of them. Each
// block of eight is followed by a ninth port: the process that drew the
// block listens there until it ends, and another process that draws the same
// block finds it taken and draws again. A block whose ports an ended
// process left in TIME_WAIT (its server closed connections first) is drawn
// again too: a test that holds a port as another program would cannot bind
// it for a minute. Tests still connect to the port the server really got
// (Port()), which differs when some other program holds the first one.
inline uint16_t TestBasePort() {
  constexpr int kBlock = 9, kBlocks = (32768 - 20000) / kBlock;
  static std::vector<TSocket> Guards;  // held for the life of the process
  // Port is free for a plain bind, without address reuse, in either family.
  auto Free = [](uint16_t Port) {
    int Error = 0;
    TSocket V4 = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    if (V4.Bind(Port) != 0) return false;
    TSocket V6 = TSocket::OpenTcp(TAddressFamily::afInet6, Error);
    return !V6.Valid() || (V6.SetV6Only(true) == 0 && V6.Bind(Port) == 0);
  };
  std::random_device Random;
  for (int Draw = 0; Draw < 1000; ++Draw) {
    const auto Base = static_cast<uint16_t>(20000 + (Random() % kBlocks) * kBlock);
    int Error = 0;
    TSocket Guard = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    if (Guard.Bind(static_cast<uint16_t>(Base + kBlock - 1)) != 0 || Guard.Listen(1) != 0) continue;
    bool AllFree = true;
    for (int Offset = 0; Offset < kBlock - 1 && AllFree; ++Offset) AllFree = Free(static_cast<uint16_t>(Base + Offset));
    if (!AllFree) continue;
    Guards.push_back(std::move(Guard));
    return Base;
  }
  ADD_FAILURE() << "no free block of test ports";
  return 0;
}

inline TSocket ConnectTcp(uint16_t Port) {
  int Error = 0;
  TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  EXPECT_TRUE(Socket.Valid());
  EXPECT_EQ(Socket.ConnectLoopback(Port), 0);
  return Socket;
}

inline std::unique_ptr<TAgentClient> Connect(uint16_t Port, const TPskKey& Key,
                                      TTlsIo Expect = TTlsIo::tioOk) {
  auto Client = std::make_unique<TAgentClient>(ConnectTcp(Port), Key);
  const TTlsIo Result = Client->Handshake(5000);
  if (Expect == TTlsIo::tioOk) {
    EXPECT_EQ(Result, TTlsIo::tioOk);
  } else {
    EXPECT_TRUE(Result == TTlsIo::tioError || Result == TTlsIo::tioClosed)
        << static_cast<int>(Result);
  }
  return Client;
}

inline std::string ReadLine(TAgentClient& Client, uint32_t TimeoutMs = 5000) {
  std::string Line;
  const auto Result = Client.ReadLine(Line, TimeoutMs);
  if (Result == TAgentClient::TReadResult::rrLine) return Line;
  return Result == TAgentClient::TReadResult::rrClosed ? "<closed>" : "<timeout>";
}

inline std::string Hello(const std::string& Id) {
  return HelloEvent(Id, ComputerName(), SystemDescription());
}

inline std::string Request(const std::string& Id, const std::string& Cmd, const std::string& More = "") {
  return "{\"id\":\"" + Id + "\",\"cmd\":\"" + Cmd + "\"" + More + "}";
}

}  // namespace ostrel
