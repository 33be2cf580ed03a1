// The server when the system runs out of descriptors: the listener neither
// dies nor spins, and serves again once descriptors come free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Agent.Server.h"
#include "platform/Platform.Clock.h"
#include "tests/core/ServerSupport.h"
#include "tests/support/DescriptorSqueeze.h"

namespace ostrel {
namespace {

class ServerDescriptors : public ::testing::Test {
protected:
  void SetUp() override {
    FServer = std::make_unique<TAgentServer>(
        TServerOptions{.FirstPort = TestBasePort(), .AcceptFailed = [this] { ++FAcceptFailures; }});
    ASSERT_TRUE(FServer->Start(FKey)) << FServer->LastError();
    FPort = FServer->Port();
  }
  // A socket made while descriptors are still there; it connects later.
  static TSocket NewSocket() {
    int Error = 0;
    TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    EXPECT_TRUE(Socket.Valid());
    return Socket;
  }
  void ExpectServed() {
    auto Client = Connect(FPort, FKey);
    ASSERT_TRUE(Client->SendLine(Request("again", "hello")));
    EXPECT_EQ(ReadLine(*Client), Hello("again"));
  }

  uint16_t FPort = 0;  // where the server listens
  TPskKey FKey = TestKey(3);
  std::atomic<int> FAcceptFailures{0};
  std::unique_ptr<TAgentServer> FServer;
};

// accept() fails while the connection stays queued, so the listening socket
// stays readable: trying again at once would burn a core. Counted are the
// listener's attempts, not processor time: a spinning listener makes
// thousands in the time one that backs off makes a few.
TEST_F(ServerDescriptors, AcceptWithoutDescriptorsBacksOffAndServesAgain) {
  TSocket Waiting = NewSocket();
  // Checked once the squeeze has ended: a failure's report may need a thread
  // or a file (Wine needs descriptors for both).
  int Connected = -1;
  bool Tried = false;
  int Attempts = 0;
  uint64_t Elapsed = 0;
  {
    TDescriptorSqueeze Squeeze(0);
    if (!Squeeze.Exhausted()) GTEST_SKIP() << "the system does not run out of sockets here";
    Connected = Waiting.ConnectLoopback(FPort);
    Tried = Eventually([&] { return FAcceptFailures > 0; });
    const int Before = FAcceptFailures;
    const uint64_t Start = MonotonicMs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Attempts = FAcceptFailures - Before;
    Elapsed = MonotonicMs() - Start;
  }
  ASSERT_EQ(Connected, 0);
  ASSERT_TRUE(Tried) << "the listener never tried to accept";
  // One attempt per back-off, and one more for the attempt under way at
  // either end of the window.
  EXPECT_LE(Attempts, static_cast<int>(Elapsed / TListenerThread::kBackOffMs) + 2);
  // The queued connection is taken once descriptors are back.
  TAgentClient Client(std::move(Waiting), FKey);
  ASSERT_EQ(Client.Handshake(5000), TTlsIo::tioOk);
  ASSERT_TRUE(Client.SendLine(Request("queued", "hello")));
  EXPECT_EQ(ReadLine(Client), Hello("queued"));
}

// With one descriptor left, accept() gets it and the session's set-up does
// not: that connection is closed, and the listener goes on.
TEST_F(ServerDescriptors, SessionWithoutDescriptorsCostsOnlyItsConnection) {
  TSocket Refused = NewSocket();
  int Connected = -1, Error = 0;
  std::size_t Count = 1;
  {
    TDescriptorSqueeze Squeeze(1);
    if (!Squeeze.Exhausted()) GTEST_SKIP() << "the system does not run out of sockets here";
    Connected = Refused.ConnectLoopback(FPort);
    char Byte;
    if (Connected == 0) Error = Refused.Receive(&Byte, 1, Count);  // until the agent closes it
  }
  ASSERT_EQ(Connected, 0);
  EXPECT_TRUE(Error != 0 || Count == 0);
  EXPECT_TRUE(FServer->Running());
  ExpectServed();
}

}  // namespace
}  // namespace ostrel
