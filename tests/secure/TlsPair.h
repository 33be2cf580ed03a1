#pragma once
// Both ends of TLS-PSK connections over loopback in one test program, and the
// steps that take them through the handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/Platform.Socket.h"
#include "secure/Agent.TlsPsk.h"
#include "tests/secure/LoopbackPair.h"

namespace ostrel {

// A wait that has to end; only a fault lets it run out.
inline constexpr uint32_t kBound = 10000;

inline TPskKey MakeKey(uint8_t Seed) {
  TPskKey Key;
  for (std::size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<uint8_t>(Seed + 37 * I);
  return Key;
}

inline bool Wants(TTlsIo Io) { return Io == TTlsIo::tioWantRead || Io == TTlsIo::tioWantWrite; }

// Both ends of one TLS connection over loopback, on non-blocking sockets.
// The connections go before their sockets, as in the agent.
struct TTlsPair {
  TLoopbackPair Sockets;
  std::unique_ptr<TTlsConnection> Server;
  std::unique_ptr<TTlsConnection> Client;
};

inline TTlsPair Connect(TTlsContext& ServerCtx, TTlsContext& ClientCtx) {
  TTlsPair Pair;
  Pair.Sockets = ConnectOverLoopback();
  if (!Pair.Sockets.Server) return Pair;
  EXPECT_EQ(Pair.Sockets.Server.SetNonBlocking(true), 0);
  EXPECT_EQ(Pair.Sockets.Client.SetNonBlocking(true), 0);
  Pair.Server = TTlsConnection::Create(ServerCtx, Pair.Sockets.Server.Native());
  Pair.Client = TTlsConnection::Create(ClientCtx, Pair.Sockets.Client.Native());
  return Pair;
}

struct THandshake {
  TTlsIo Server = TTlsIo::tioWantRead;
  TTlsIo Client = TTlsIo::tioWantRead;
};

// Steps both handshakes in turn until the server's has ended and, when it
// succeeded, the client's too.
inline THandshake Handshake(TTlsPair& Pair) {
  THandshake Result;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (Wants(Result.Server) || (Result.Server == TTlsIo::tioOk && Wants(Result.Client))) {
    if (std::chrono::steady_clock::now() > Deadline) {
      ADD_FAILURE() << "handshake did not end";
      break;
    }
    if (Wants(Result.Client)) Result.Client = Pair.Client->Connect();
    if (Wants(Result.Server)) Result.Server = Pair.Server->Accept();
    if (Wants(Result.Server))
      Pair.Sockets.Server.WaitReadable(10);
    else if (Wants(Result.Client))
      Pair.Sockets.Client.WaitReadable(10);
  }
  return Result;
}

// Reads once the socket has data; the TLS connection's answer.
inline TTlsIo ReadWhenReadable(TTlsConnection& Tls, TSocket& Socket, void* Buffer, uint32_t Length, uint32_t& Count) {
  EXPECT_EQ(Socket.WaitReadable(kBound), 1);
  return Tls.Read(Buffer, Length, Count);
}

}  // namespace ostrel
