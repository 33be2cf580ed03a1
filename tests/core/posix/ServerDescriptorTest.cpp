// The server when the process runs out of descriptors: the listener neither
// dies nor spins, and serves again once descriptors come free. The soft limit
// is lowered for the test and the rest taken by copies of one descriptor.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "core/Agent.Server.h"
#include "tests/core/ServerSupport.h"
#include "tests/support/posix/DescriptorLimit.h"

namespace ostrel {
namespace {

// Takes every descriptor the process may still open but Free of them, under
// a soft limit lowered for the purpose; gives all back when it goes.
class TDescriptorSqueeze {
public:
  explicit TDescriptorSqueeze(int Free) {
    for (int Fd; (Fd = dup(STDERR_FILENO)) >= 0;) FTaken.push_back(Fd);
    for (int I = 0; I < Free && !FTaken.empty(); ++I) {
      close(FTaken.back());
      FTaken.pop_back();
    }
  }
  ~TDescriptorSqueeze() {
    for (int Fd : FTaken) close(Fd);
  }
  TDescriptorSqueeze(const TDescriptorSqueeze&) = delete;
  TDescriptorSqueeze& operator=(const TDescriptorSqueeze&) = delete;

private:
  TSoftDescriptorLimit FLimit{512};
  std::vector<int> FTaken;
};

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

class ServerDescriptors : public ::testing::Test {
protected:
  void SetUp() override {
    FBase = TestBasePort();
    FServer = std::make_unique<TAgentServer>(FBase);
    ASSERT_TRUE(FServer->Start(FKey)) << FServer->LastError();
  }
  // A socket made while descriptors are still there; it connects later.
  static TSocket NewSocket() {
    int Error = 0;
    TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    EXPECT_TRUE(Socket.Valid());
    return Socket;
  }
  void ExpectServed() {
    auto Client = Connect(FBase, FKey);
    ASSERT_TRUE(Client->SendLine(Request("again", "hello")));
    EXPECT_EQ(ReadLine(*Client), Hello("again"));
  }

  uint16_t FBase = 0;
  TPskKey FKey = TestKey(3);
  std::unique_ptr<TAgentServer> FServer;
};

// accept() fails with EMFILE while the connection stays queued, so the
// listening socket stays readable: trying again at once would burn a core.
TEST_F(ServerDescriptors, AcceptWithoutDescriptorsBacksOffAndServesAgain) {
  TSocket Waiting = NewSocket();
  {
    TDescriptorSqueeze Squeeze(0);
    ASSERT_EQ(Waiting.ConnectLoopback(FBase), 0);
    const double Before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A spinning listener uses all the processor time it gets here, on a
    // busy machine still a good part of a second; one that backs off, a
    // few system calls.
    EXPECT_LT(CpuSeconds() - Before, 0.05);
  }
  // The queued connection is taken once descriptors are back.
  TAgentClient Client(std::move(Waiting), FKey);
  ASSERT_EQ(Client.Handshake(5000), TTlsIo::tioOk);
  ASSERT_TRUE(Client.SendLine(Request("queued", "hello")));
  EXPECT_EQ(ReadLine(Client), Hello("queued"));
}

// With one descriptor left, accept() gets it and the session's events do
// not: that connection is closed, and the listener goes on.
TEST_F(ServerDescriptors, SessionWithoutDescriptorsCostsOnlyItsConnection) {
  TSocket Refused = NewSocket();
  {
    TDescriptorSqueeze Squeeze(1);
    ASSERT_EQ(Refused.ConnectLoopback(FBase), 0);
    char Byte;
    std::size_t Count = 1;
    const int Error = Refused.Receive(&Byte, 1, Count);  // blocks until the agent closes it
    EXPECT_TRUE(Error != 0 || Count == 0);
  }
  EXPECT_TRUE(FServer->Running());
  ExpectServed();
}

// 32 clients with a measurement each need more than the usual soft limit of
// 1024 descriptors allows some systems; the socket layer raises it.
TEST(Descriptors, SoftLimitIsRaisedToTheHardLimit) {
  rlimit Limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Limit), 0);
  Limit.rlim_cur = std::min<rlim_t>(Limit.rlim_max, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &Limit), 0);
  EXPECT_TRUE(RaiseDescriptorLimit());
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &Limit), 0);
  EXPECT_EQ(Limit.rlim_cur, Limit.rlim_max);
}

}  // namespace
}  // namespace ostrel
