#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/Platform.Event.h"
#include "platform/Platform.Socket.h"
#include "secure/Agent.WinApi.h"
#include "tests/secure/LoopbackPair.h"

namespace ostrel {
namespace {

// A wait that has to end; only a fault lets it run out.
constexpr uint32_t kBound = 10000;
// A wait that is expected to time out.
constexpr uint32_t kShort = 50;

TEST(WinApi, Ipv4ToTextTakesTheBytesInMemoryOrder) {
  struct TCase {
    uint8_t Bytes[4];
    const char* Text;
  } const Cases[] = {
      {{0xC0, 0xA8, 0x01, 0x14}, "192.168.1.20"},
      {{0x14, 0x01, 0xA8, 0xC0}, "20.1.168.192"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{10, 0, 200, 7}, "10.0.200.7"},
  };
  for (const TCase& Case : Cases) {
    uint32_t Address;
    std::memcpy(&Address, Case.Bytes, sizeof Address);
    EXPECT_EQ(Ipv4ToText(Address), Case.Text);
  }
}

// Only forms on which inet_ntop and InetNtopW agree, so both builds give the
// same answers.
TEST(WinApi, Ipv6ToTextCompressesAndAppendsTheScope) {
  struct TCase {
    uint8_t Bytes[16];
    uint32_t Scope;
    const char* Text;
  } const Cases[] = {
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e}, 12,
       "fe80::21a:2bff:fe3c:4d5e%12"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e}, 0,
       "fe80::21a:2bff:fe3c:4d5e"},
      {{}, 0, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4294967295u, "2001:db8::1%4294967295"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0x0a, 0, 0x0b, 0, 0x0c, 0, 0x0d, 0, 0x0e, 0, 0x0f}, 0,
       "2001:db8:a:b:c:d:e:f"},
      {{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb}, 0, "ff02::fb"},
      // The longest run of zero groups is the one compressed.
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "2001:db8:0:1::1"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Ipv6ToText(Case.Bytes, Case.Scope), Case.Text);
}

// A system may refuse the TCP options (Wine answers WSAENOPROTOOPT for all
// three): keep-alive is still on, and an option it does report has our value
// rather than the system's default (Linux: 7200, 75, 9).
TEST(WinApi, SetKeepAliveSetsWhatTheSystemSupports) {
  TLoopbackPair Pair = ConnectOverLoopback();
  ASSERT_TRUE(Pair.Server);
  SetKeepAlive(Pair.Server.Native());
  const TKeepAlive Got = GetSocketKeepAlive(Pair.Server.Native());
  EXPECT_EQ(Got.Enabled, 1);
  const auto SetOrUnsupported = [](int Value, int Wanted) { return Value == Wanted || Value == -1; };
  EXPECT_PRED2(SetOrUnsupported, Got.IdleSeconds, 60);
  EXPECT_PRED2(SetOrUnsupported, Got.IntervalSeconds, 10);
  EXPECT_PRED2(SetOrUnsupported, Got.ProbeCount, 5);
}

TEST(Socket, SendReceiveWouldBlockAndPeerClose) {
  TLoopbackPair Pair = ConnectOverLoopback();
  ASSERT_TRUE(Pair.Server && Pair.Client);
  ASSERT_EQ(Pair.Server.SetNonBlocking(true), 0);

  char Buffer[16];
  std::size_t Count = 99;
  const int Empty = Pair.Server.Receive(Buffer, sizeof Buffer, Count);
  EXPECT_TRUE(IsWouldBlock(Empty)) << Empty;
  EXPECT_EQ(Count, 0u);
  EXPECT_FALSE(IsAddressInUse(Empty) || IsAccessDenied(Empty));

  ASSERT_EQ(Pair.Client.Send("ping", 4, Count), 0);
  EXPECT_EQ(Count, 4u);
  ASSERT_EQ(Pair.Server.WaitReadable(kBound), 1);
  ASSERT_EQ(Pair.Server.Receive(Buffer, sizeof Buffer, Count), 0);
  EXPECT_EQ(std::string(Buffer, Count), "ping");

  Pair.Client.Close();
  ASSERT_EQ(Pair.Server.WaitReadable(kBound), 1);
  EXPECT_EQ(Pair.Server.Receive(Buffer, sizeof Buffer, Count), 0);
  EXPECT_EQ(Count, 0u);
}

TEST(Socket, DualStackListenerTakesIpv4Clients) {
  int Error = 0;
  TSocket Listener = TSocket::OpenTcp(TAddressFamily::afInet6, Error);
  if (!Listener) GTEST_SKIP() << "no IPv6 on this host: " << Error;
  ASSERT_EQ(Listener.SetExclusiveAddressUse(), 0);
  ASSERT_EQ(Listener.SetV6Only(false), 0);
  ASSERT_EQ(Listener.Bind(0), 0);
  ASSERT_EQ(Listener.Listen(16), 0);
  const uint16_t Port = Listener.LocalPort();
  ASSERT_NE(Port, 0);

  for (TAddressFamily Family : {TAddressFamily::afInet, TAddressFamily::afInet6}) {
    TSocket Client = TSocket::OpenTcp(Family, Error);
    ASSERT_TRUE(Client);
    ASSERT_EQ(Client.ConnectLoopback(Port), 0);
    ASSERT_EQ(Listener.WaitReadable(kBound), 1);
    TSocket Accepted = Listener.Accept(&Error);
    EXPECT_TRUE(Accepted) << Error;
    EXPECT_EQ(Accepted.Family(), TAddressFamily::afInet6);
  }
  EXPECT_EQ(Listener.WaitReadable(0), 0);
}

// Another program serves the port on the loopback address, with or without
// SO_REUSEADDR: the agent's wildcard bind must fail with "address in use", so
// that the listener moves on to the next port.
TEST(Socket, PortServedByAnotherProgramRefusesTheBind) {
  for (bool OtherReuses : {false, true}) {
    SCOPED_TRACE(OtherReuses ? "other socket with SO_REUSEADDR" : "plain other socket");
    int Error = 0;
    TSocket Other = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    ASSERT_TRUE(Other);
    // On Windows SO_EXCLUSIVEADDRUSE on the other side is the stronger claim;
    // either way the port is taken.
    if (OtherReuses) Other.SetExclusiveAddressUse();
    ASSERT_EQ(Other.BindLoopback(0), 0);
    ASSERT_EQ(Other.Listen(1), 0);
    const uint16_t Port = Other.LocalPort();

    for (TAddressFamily Family : {TAddressFamily::afInet6, TAddressFamily::afInet}) {
      TSocket Agent = TSocket::OpenTcp(Family, Error);
      if (!Agent) continue;  // no IPv6 on this host
      Agent.SetExclusiveAddressUse();
      if (Family == TAddressFamily::afInet6) Agent.SetV6Only(false);
      const int BindError = Agent.Bind(Port);
      EXPECT_TRUE(IsAddressInUse(BindError)) << "bind: " << BindError;
      EXPECT_FALSE(IsWouldBlock(BindError));
    }
  }
}

#ifndef _WIN32
// A restarted agent must get its port back although its previous run closed
// connections that now wait in TIME_WAIT (the side that closes first keeps
// it). Windows keeps SO_EXCLUSIVEADDRUSE, which has rules of its own here.
TEST(Socket, TimeWaitOfAnEarlierRunDoesNotBlockTheBind) {
  int Error = 0;
  uint16_t Port = 0;
  {
    TSocket Listener = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    ASSERT_TRUE(Listener);
    ASSERT_EQ(Listener.SetExclusiveAddressUse(), 0);
    ASSERT_EQ(Listener.Bind(0), 0);
    ASSERT_EQ(Listener.Listen(16), 0);
    Port = Listener.LocalPort();
    TSocket Client = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    ASSERT_EQ(Client.ConnectLoopback(Port), 0);
    TSocket Accepted = Listener.Accept(&Error);
    ASSERT_TRUE(Accepted);
    // The agent's side closes first and keeps TIME_WAIT on the port.
    Accepted.Shutdown(TShutdownHow::shBoth);
    Accepted.Close();
    char Byte;
    std::size_t Count = 1;
    ASSERT_EQ(Client.WaitReadable(kBound), 1);
    ASSERT_EQ(Client.Receive(&Byte, 1, Count), 0);
    ASSERT_EQ(Count, 0u);
  }
  TSocket Restarted = TSocket::OpenTcp(TAddressFamily::afInet, Error);
  ASSERT_TRUE(Restarted);
  ASSERT_EQ(Restarted.SetExclusiveAddressUse(), 0);
  EXPECT_EQ(Restarted.Bind(Port), 0);
}
#endif

// The session loop's wait. Winsock reports a fresh connection as writable
// once after WSAEventSelect, so every case first takes that report.
class SocketWait : public ::testing::Test {
protected:
  void SetUp() override {
    Pair = ConnectOverLoopback();
    ASSERT_TRUE(Pair.Server && Pair.Client);
    ASSERT_EQ(Pair.Server.SelectEvents(SockEvent), 0);
    Pair.Server.WaitActivity(SockEvent, {}, {}, 0);
  }
  int Wait(uint32_t TimeoutMs, TSocketInterest Interest = {}) {
    return Pair.Server.WaitActivity(SockEvent, {&Wake, &Stop}, Interest, TimeoutMs);
  }
  void SendFromClient() {
    std::size_t Count = 0;
    ASSERT_EQ(Pair.Client.Send("x", 1, Count), 0);
  }

  TLoopbackPair Pair;
  TEvent SockEvent{TEventReset::erManual};
  TEvent Wake{TEventReset::erAuto};
  TEvent Stop{TEventReset::erManual};
};

TEST_F(SocketWait, NothingHappensUntilTheTimeIsUp) {
  EXPECT_EQ(Wait(kShort), kWaitTimeout);
  // The socket is non-blocking now: a read says so instead of hanging.
  char Byte;
  std::size_t Count = 0;
  EXPECT_TRUE(IsWouldBlock(Pair.Server.Receive(&Byte, 1, Count)));
}

TEST_F(SocketWait, EventsEndTheWaitByIndexAndAutoResetIsConsumed) {
  Wake.Set();
  EXPECT_EQ(Wait(kBound), 0);
  EXPECT_EQ(Wait(kShort), kWaitTimeout);
  Stop.Set();
  EXPECT_EQ(Wait(kBound), 1);
  EXPECT_EQ(Wait(kBound), 1);  // manual reset stays set
}

TEST_F(SocketWait, ASetFromAnotherThreadIsNotLost) {
  std::thread Setter([this] { Wake.Set(); });
  EXPECT_EQ(Wait(kBound), 0);
  Setter.join();
}

TEST_F(SocketWait, DataWinsOverAWakeThatStaysPending) {
  SendFromClient();
  ASSERT_EQ(Pair.Server.WaitReadable(kBound), 1);
  Wake.Set();
  EXPECT_EQ(Wait(kBound), kWaitSocketReady);
  char Byte;
  std::size_t Count = 0;
  ASSERT_EQ(Pair.Server.Receive(&Byte, 1, Count), 0);
  EXPECT_EQ(Count, 1u);
  // The wake-up signalled meanwhile is still there.
  EXPECT_EQ(Wait(kBound), 0);
  EXPECT_EQ(Wait(kShort), kWaitTimeout);
}

// A session that does not want to read (its client does not read its
// answers) must not be woken again and again by data it leaves waiting.
// Windows may report the data once, for the readiness it recorded.
TEST_F(SocketWait, UnreadDataDoesNotKeepEndingAWaitWithoutReadInterest) {
  SendFromClient();
  ASSERT_EQ(Pair.Server.WaitReadable(kBound), 1);
  Wait(kShort, {.Read = false});
  EXPECT_EQ(Wait(kShort, {.Read = false}), kWaitTimeout);
  Wake.Set();
  EXPECT_EQ(Wait(kBound, {.Read = false}), 0);
  // The data is still there for the read that comes once the caller wants it.
  char Byte;
  std::size_t Count = 0;
  ASSERT_EQ(Pair.Server.Receive(&Byte, 1, Count), 0);
  EXPECT_EQ(Count, 1u);
}

TEST_F(SocketWait, PeerCloseEndsTheWait) {
  Pair.Client.Close();
  EXPECT_EQ(Wait(kBound), kWaitSocketReady);
  char Byte;
  std::size_t Count = 1;
  EXPECT_EQ(Pair.Server.Receive(&Byte, 1, Count), 0);
  EXPECT_EQ(Count, 0u);
}

// A fresh connection has room: asked for writability, the wait ends at once.
TEST(SocketWaitWrite, WritableSocketEndsTheWaitWhenAsked) {
  TLoopbackPair Pair = ConnectOverLoopback();
  ASSERT_TRUE(Pair.Server);
  TEvent SockEvent(TEventReset::erManual);
  TEvent Wake(TEventReset::erAuto);
  ASSERT_EQ(Pair.Server.SelectEvents(SockEvent), 0);
  EXPECT_EQ(Pair.Server.WaitActivity(SockEvent, {&Wake}, {.Write = true}, kBound), kWaitSocketReady);
}

}  // namespace
}  // namespace ostrel
