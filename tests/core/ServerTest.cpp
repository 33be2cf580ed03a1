#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Agent.Server.h"
#include "platform/Platform.Clock.h"
#include "secure/Agent.Strings.h"
#include "tests/core/ServerSupport.h"

namespace ostrel {
namespace {

// A measurement that runs until it is cancelled, and tells the test when it
// has started and when it ended.
class TWaitingMeasurement : public TMeasurement {
public:
  TWaitingMeasurement(const TAgentRequest& Request, TEmitProc Emit, std::atomic<int>& Running)
      : TMeasurement(Request.Id, std::move(Emit)), FRunning(Running) {}
  ~TWaitingMeasurement() override { WaitFor(); }

protected:
  void Run() override {
    ++FRunning;
    EmitLine("{\"event\":\"started\",\"id\":" + JsonQuote(Id()) + "}");
    while (!IsCancelled()) WaitForEvents({&CancelEvent()}, 10000);
    --FRunning;
  }

private:
  std::atomic<int>& FRunning;
};

// A port that another program listens on, not shared.
TSocket Blocker(uint16_t Port) {
  int Error = 0;
  TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet6, Error);
  Socket.SetV6Only(false);
  EXPECT_EQ(Socket.Bind(Port), 0) << Port;
  EXPECT_EQ(Socket.Listen(1), 0);
  return Socket;
}

// A thread stack no system can give (4 EiB): the thread is refused.
constexpr std::size_t kImpossibleStack = std::size_t{1} << 62;

class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FBase = TestBasePort();
    FServer = std::make_unique<TAgentServer>(FBase);
  }
  void TearDown() override {
    FServer.reset();
    MeasurementFactory = nullptr;
  }
  void StartServer() {
    ASSERT_TRUE(FServer->Start(FKey)) << FServer->LastError();
  }
  void InstallWaitingFactory() {
    MeasurementFactory = [this](const TAgentRequest& Request,
                                TEmitProc Emit) -> std::unique_ptr<TMeasurement> {
      if (Request.Cmd != "trace" && Request.Cmd != "arp") return nullptr;
      return std::make_unique<TWaitingMeasurement>(Request, std::move(Emit), FRunning);
    };
  }

  uint16_t FBase = 0;
  TPskKey FKey = TestKey(1);
  std::unique_ptr<TAgentServer> FServer;
  std::atomic<int> FRunning{0};
};

TEST_F(ServerTest, HelloRoundTripAndConnectedCount) {
  StartServer();
  EXPECT_TRUE(FServer->Running());
  EXPECT_EQ(FServer->Port(), FBase);
  auto Client = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 1; }));
  ASSERT_TRUE(Client->SendLine("{\"id\":5,\"cmd\":\"hello\"}"));
  EXPECT_EQ(ReadLine(*Client), Hello("5"));
  Client->Close();
  EXPECT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 0; }));
}

TEST_F(ServerTest, WrongKeyIsRefusedAndNeverCounted) {
  StartServer();
  const int32_t Before = FServer->ChangeCount();
  auto Client = Connect(FServer->Port(), TestKey(2), TTlsIo::tioError);
  EXPECT_EQ(ReadLine(*Client, 2000), "<closed>");
  EXPECT_EQ(FServer->ConnectedCount(), 0);
  EXPECT_EQ(FServer->ChangeCount(), Before);
}

TEST_F(ServerTest, LinesAreFramedAsTheClientSendsThem) {
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  // Split over several records, two in one record, CR LF, empty lines, a
  // bare CR inside a line (invalid JSON then: no answer), a lone CR line.
  const std::string Split = Request("a", "hello") + "\n";
  ASSERT_TRUE(Client->SendRaw(Split.substr(0, 5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Client->SendRaw(Split.substr(5)));
  ASSERT_TRUE(Client->SendRaw(Request("b", "hello") + "\n" + Request("c", "hello") + "\r\n"));
  ASSERT_TRUE(Client->SendRaw("\n\r\n\r\n" + Request("x", "hel\rlo") + "\n"));
  ASSERT_TRUE(Client->SendRaw("{\"id\":\"y\",\r\"cmd\":\"hello\"}\n"));  // CR is JSON space
  ASSERT_TRUE(Client->SendRaw("not json\n" + Request("d", "hello") + "\n"));
  for (const char* Id : {"a", "b", "c", "y", "d"}) EXPECT_EQ(ReadLine(*Client), Hello(Id));
}

TEST_F(ServerTest, LineLimits) {
  StartServer();
  struct TCase {
    std::size_t Content;  // bytes before the line end
    const char* End;
    bool Answered;
  };
  const TCase Cases[] = {
      {65536, "\r\n", true},   // at the limit, with CR LF
      {65537, "\n", false},    // one over: the connection closes
      {65538, "", false},      // no line feed at all
  };
  for (const TCase& C : Cases) {
    auto Client = Connect(FServer->Port(), FKey);
    std::string Line = Request("big", "hello");
    Line.resize(C.Content, ' ');  // JSON space after the object
    ASSERT_TRUE(Client->SendRaw(Line + C.End));
    Client->SendLine(Request("after", "hello"));
    if (C.Answered) {
      EXPECT_EQ(ReadLine(*Client), Hello("big"));
      EXPECT_EQ(ReadLine(*Client), Hello("after"));
    } else {
      EXPECT_EQ(ReadLine(*Client), "<closed>") << C.Content;
    }
  }
}

TEST_F(ServerTest, HelloFollowedByCloseIsStillAnswered) {
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Client->SendLine(Request("bye", "hello")));
  Client->CloseSend();
  EXPECT_EQ(ReadLine(*Client), Hello("bye"));
}

// The handshake has a deadline (10 s in the agent, short here): a client
// that opens TCP and never speaks TLS is dropped once it has passed, and was
// never counted; a client that paired in time stays, however long it then
// keeps silent.
TEST_F(ServerTest, HandshakeDeadlineDropsOnlyClientsThatHaveNotPaired) {
  constexpr uint32_t kDeadlineMs = 300;
  TAgentServer Server(TServerOptions{.FirstPort = FBase, .HandshakeDeadlineMs = kDeadlineMs});
  ASSERT_TRUE(Server.Start(FKey)) << Server.LastError();
  auto Paired = Connect(Server.Port(), FKey);
  ASSERT_TRUE(Eventually([&] { return Server.ConnectedCount() == 1; }));
  const int32_t Before = Server.ChangeCount();
  const uint64_t Start = MonotonicMs();  // before the session's deadline starts
  TSocket Silent = ConnectTcp(Server.Port());
  ASSERT_EQ(Silent.WaitReadable(30000), 1) << "still connected after 30 s";
  const uint64_t Waited = MonotonicMs() - Start;
  char Byte;
  std::size_t Count = 1;
  const int Error = Silent.Receive(&Byte, 1, Count);
  EXPECT_TRUE(Error != 0 || Count == 0) << "the agent sent something";
  EXPECT_GE(Waited, kDeadlineMs);
  EXPECT_EQ(Server.ConnectedCount(), 1);
  EXPECT_EQ(Server.ChangeCount(), Before);
  // Silent itself since before the other one connected: past the deadline.
  ASSERT_TRUE(Paired->SendLine(Request("late", "hello")));
  EXPECT_EQ(ReadLine(*Paired), Hello("late"));
}

TEST_F(ServerTest, ThirtyThirdConnectionIsClosedUntilASessionEnds) {
  StartServer();
  std::vector<std::unique_ptr<TAgentClient>> Clients;
  for (int I = 0; I < 32; ++I) Clients.push_back(Connect(FServer->Port(), FKey));
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 32; }));
  auto Extra = Connect(FServer->Port(), FKey, TTlsIo::tioClosed);
  Clients.front()->Close();
  Clients.erase(Clients.begin());
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 31; }));
  // Reaped within a listener round; then a new client gets in.
  std::unique_ptr<TAgentClient> Again;
  ASSERT_TRUE(Eventually([&] {
    Again = std::make_unique<TAgentClient>(ConnectTcp(FServer->Port()), FKey);
    return Again->Handshake(5000) == TTlsIo::tioOk;
  }));
  ASSERT_TRUE(Again->SendLine(Request("33", "hello")));
  EXPECT_EQ(ReadLine(*Again), Hello("33"));
}

TEST_F(ServerTest, BusyCancelAndLastRequestRules) {
  InstallWaitingFactory();
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Client->SendLine(Request("t1", "trace", ",\"host\":\"Example.ORG \"")));
  EXPECT_EQ(ReadLine(*Client), "{\"event\":\"started\",\"id\":\"t1\"}");
  EXPECT_EQ(FServer->LastRequest(), "Example.ORG ");

  // A second measurement is refused and changes nothing; hello still works.
  const int32_t Before = FServer->ChangeCount();
  ASSERT_TRUE(Client->SendLine(Request("t2", "arp", ",\"network\":\"10.0.0.0/24\"")));
  EXPECT_EQ(ReadLine(*Client), ErrorEvent("t2", UiText(TextBusy)));
  EXPECT_EQ(FServer->LastRequest(), "Example.ORG ");
  EXPECT_EQ(FServer->ChangeCount(), Before);
  ASSERT_TRUE(Client->SendLine(Request("h", "hello")));
  EXPECT_EQ(ReadLine(*Client), Hello("h"));

  // A cancel with another id is ignored; other commands are ignored.
  ASSERT_TRUE(Client->SendLine(Request("t2", "cancel")));
  ASSERT_TRUE(Client->SendLine(Request("t3", "Trace", ",\"host\":\"x\"")));
  ASSERT_TRUE(Client->SendLine(Request("t1", "cancel")));
  EXPECT_EQ(ReadLine(*Client), DoneEvent("t1", "abgebrochen"));
  // A cancel of the finished one does nothing; the next measurement is
  // accepted and replaces it.
  ASSERT_TRUE(Client->SendLine(Request("t1", "cancel")));
  ASSERT_TRUE(Client->SendLine(Request("a1", "arp", ",\"network\":\"10.0.0.0/24\"")));
  EXPECT_EQ(ReadLine(*Client), "{\"event\":\"started\",\"id\":\"a1\"}");
  EXPECT_EQ(FServer->LastRequest(), "10.0.0.0/24");
  ASSERT_TRUE(Client->SendLine(Request("a1", "cancel")));
  EXPECT_EQ(ReadLine(*Client), DoneEvent("a1", "abgebrochen"));
  EXPECT_EQ(ReadLine(*Client, 300), "<timeout>");
}

TEST_F(ServerTest, WithoutFactoryMeasurementsGetTheInternalError) {
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Client->SendLine(Request("t", "trace", ",\"host\":\"h\"")));
  EXPECT_EQ(ReadLine(*Client), ErrorEvent("t", UiText(TextInternalError)));
  EXPECT_EQ(FServer->LastRequest(), "h");  // recorded before the factory is asked
}

TEST_F(ServerTest, StopCancelsMeasurementsAndEndsEverything) {
  InstallWaitingFactory();
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Client->SendLine(Request("t", "trace", ",\"host\":\"h\"")));
  ASSERT_EQ(ReadLine(*Client), "{\"event\":\"started\",\"id\":\"t\"}");
  FServer->Stop();
  EXPECT_EQ(FRunning.load(), 0);  // cancelled and waited for
  EXPECT_EQ(ReadLine(*Client), "<closed>");  // its "done" is not delivered
  EXPECT_FALSE(FServer->Running());
  EXPECT_EQ(FServer->Port(), 0);
  EXPECT_EQ(FServer->ConnectedCount(), 0);
  EXPECT_EQ(FServer->LastRequest(), "h");

  const int32_t Before = FServer->ChangeCount();
  FServer->Stop();  // a stopped server only counts the change
  EXPECT_EQ(FServer->ChangeCount(), Before + 1);
}

TEST_F(ServerTest, StartWhileRunningDisconnectsEveryone) {
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 1; }));
  const int32_t Before = FServer->ChangeCount();
  ASSERT_TRUE(FServer->Start(TestKey(7)));
  EXPECT_GE(FServer->ChangeCount(), Before + 2);
  EXPECT_EQ(ReadLine(*Client), "<closed>");
  EXPECT_EQ(FServer->ConnectedCount(), 0);
  Connect(FServer->Port(), FKey, TTlsIo::tioError);  // the old key no longer fits
  auto Fresh = Connect(FServer->Port(), TestKey(7));
}

TEST_F(ServerTest, ConcurrentHandshakesCountExactly) {
  StartServer();
  const int32_t Before = FServer->ChangeCount();
  std::unique_ptr<TAgentClient> A, B;
  std::thread First([&] { A = Connect(FServer->Port(), FKey); });
  std::thread Second([&] { B = Connect(FServer->Port(), FKey); });
  First.join();
  Second.join();
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 2; }));
  EXPECT_EQ(FServer->ChangeCount(), Before + 2);
}


TEST_F(ServerTest, PortFallBack) {
  {
    TSocket Taken = Blocker(FBase);
    StartServer();
    EXPECT_EQ(FServer->Port(), FBase + 1);
    FServer->Stop();
  }
  std::vector<TSocket> All;
  for (uint16_t P = FBase; P < FBase + 8; ++P) All.push_back(Blocker(P));
  StartServer();
  EXPECT_NE(FServer->Port(), 0);
  EXPECT_TRUE(FServer->Port() < FBase || FServer->Port() >= FBase + 8) << FServer->Port();
}

TEST_F(ServerTest, RestartAfterStopWithClientsKeepsThePort) {
  StartServer();
  std::vector<std::unique_ptr<TAgentClient>> Clients;
  for (int I = 0; I < 3; ++I) {
    Clients.push_back(Connect(FServer->Port(), FKey));
    Clients.back()->SendLine(Request("h", "hello"));
    ReadLine(*Clients.back());
  }
  FServer->Stop();  // the agent closes first: its side keeps TIME_WAIT
  StartServer();
  EXPECT_EQ(FServer->Port(), FBase);
}

// Clients connect, talk and drop while the server stops under them; run
// under the sanitizers this shows races and leaks in the stop order.
TEST_F(ServerTest, StopUnderChurn) {
  InstallWaitingFactory();
  StartServer();
  std::atomic<bool> Done{false};
  const uint16_t Port = FServer->Port();
  std::vector<std::thread> Churn;
  for (int T = 0; T < 6; ++T)
    Churn.emplace_back([&, T] {
      for (int I = 0; !Done && I < 200; ++I) {
        int Error = 0;
        TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
        if (Socket.ConnectLoopback(Port) != 0) continue;
        TAgentClient Client(std::move(Socket), FKey);
        if (Client.Handshake(2000) != TTlsIo::tioOk) continue;
        Client.SendLine(Request(std::to_string(T), T % 2 ? "trace" : "hello"));
        std::string Line;
        Client.ReadLine(Line, 200);
        if (I % 3 == 0) Client.Close();
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  FServer->Stop();
  Done = true;
  for (auto& T : Churn) T.join();
  EXPECT_EQ(FServer->ConnectedCount(), 0);
  EXPECT_EQ(FRunning.load(), 0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// ---------------------------------------------------------------------------
// Hostile and heavy load: the paired phone stays served.

TEST_F(ServerTest, ListenerThatCannotStartLeavesNothingBehind) {
  TAgentServer Server(TServerOptions{.FirstPort = FBase, .ListenerStackSize = [] { return kImpossibleStack; }});
  const int32_t Before = Server.ChangeCount();
  EXPECT_FALSE(Server.Start(FKey));
  EXPECT_FALSE(Server.Running());
  EXPECT_EQ(Server.Port(), 0);
  EXPECT_NE(Server.LastError(), "");
  EXPECT_EQ(Server.ChangeCount(), Before + 2);  // the inner Stop and the Start
  // No socket stays behind that accepts into a backlog nobody serves.
  const TSocket Free = Blocker(FBase);
}

// Each connection whose session thread the system refuses is closed at once;
// the listener goes on to the next one.
TEST_F(ServerTest, SessionThatCannotStartCostsOnlyItsConnection) {
  TAgentServer Server(TServerOptions{.FirstPort = FBase, .SessionStackSize = kImpossibleStack});
  ASSERT_TRUE(Server.Start(FKey)) << Server.LastError();
  for (int I = 0; I < 3; ++I) {
    TAgentClient Client(ConnectTcp(Server.Port()), FKey);
    const TTlsIo Result = Client.Handshake(5000);
    EXPECT_TRUE(Result == TTlsIo::tioClosed || Result == TTlsIo::tioError)
        << "connection " << I << ": " << static_cast<int>(Result);
  }
  EXPECT_TRUE(Server.Running());
  EXPECT_EQ(Server.ConnectedCount(), 0);
}

// Anyone who reaches the port can open connections that never speak TLS.
// They take the free slots, then each newcomer pushes out the oldest of them,
// so a paired client still gets in at once.
TEST_F(ServerTest, IdleConnectionsDoNotLockOutThePairedClient) {
  StartServer();
  std::vector<TSocket> Idle;
  for (int I = 0; I < 64; ++I) Idle.push_back(ConnectTcp(FServer->Port()));
  TAgentClient Client(ConnectTcp(FServer->Port()), FKey);
  ASSERT_EQ(Client.Handshake(1000), TTlsIo::tioOk);
  ASSERT_TRUE(Client.SendLine(Request("p", "hello")));
  EXPECT_EQ(ReadLine(Client, 1000), Hello("p"));
  // The oldest idle connection was the first to go.
  ASSERT_TRUE(Idle.front().SetNonBlocking(false) == 0);
  char Byte;
  std::size_t Count = 1;
  const int Error = Idle.front().Receive(&Byte, 1, Count);
  EXPECT_TRUE(Error != 0 || Count == 0);
}

// Paired clients are never pushed out: with 31 of them and one idle
// connection, newcomers replace the idle one and then each other.
TEST_F(ServerTest, NewcomersReplaceOnlyUnpairedConnections) {
  StartServer();
  std::vector<std::unique_ptr<TAgentClient>> Paired;
  for (int I = 0; I < 31; ++I) Paired.push_back(Connect(FServer->Port(), FKey));
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 31; }));
  TSocket Idle = ConnectTcp(FServer->Port());
  auto Last = Connect(FServer->Port(), FKey);
  ASSERT_TRUE(Eventually([&] { return FServer->ConnectedCount() == 32; }));
  Connect(FServer->Port(), FKey, TTlsIo::tioClosed);  // all 32 paired now
  for (auto& Client : Paired) {
    ASSERT_TRUE(Client->SendLine(Request("s", "hello")));
    EXPECT_EQ(ReadLine(*Client), Hello("s"));
  }
}

// Requests that answer with more output than they take, as hello does.
std::string Hellos(int Count) {
  std::string Lines;
  for (int I = 0; I < Count; ++I) Lines += Request(std::to_string(I), "hello") + "\n";
  return Lines;
}

// A client that sends requests and never reads: the agent stops reading it
// once the unsent answers pass the bound, so the client's sending stops too,
// long before it has sent everything; after the stall time it is let go.
TEST_F(ServerTest, ClientThatNeverReadsIsHeldBackAndLetGo) {
  TAgentServer Server(TServerOptions{.FirstPort = FBase, .StalledOutputMs = 2000});
  ASSERT_TRUE(Server.Start(FKey)) << Server.LastError();
  auto Client = Connect(Server.Port(), FKey);
  ASSERT_TRUE(Eventually([&] { return Server.ConnectedCount() == 1; }));

  // Far more than the bound and every buffer on the way can hold: about
  // 24 MB of requests that ask for about 100 MB of answers.
  constexpr std::size_t kFloodBytes = 24u << 20;
  const std::string Chunk = Hellos(2000);
  std::atomic<std::size_t> Sent{0};
  std::thread Flood([&] {
    while (Sent < kFloodBytes && Client->SendRaw(Chunk)) Sent += Chunk.size();
  });
  Flood.join();  // the connection's close ends a send held back
  EXPECT_LT(Sent.load(), kFloodBytes);
  EXPECT_TRUE(Eventually([&] { return Server.ConnectedCount() == 0; }, 20000));
}

// A client that reads its lines is never held back for long: a burst whose
// answers pass the bound is answered completely, in order.
TEST_F(ServerTest, BurstOfRequestsIsAnsweredCompletelyWhenTheClientReads) {
  StartServer();
  auto Client = Connect(FServer->Port(), FKey);
  constexpr int kCount = 12000;
  ASSERT_TRUE(Client->SendRaw(Hellos(kCount)));
  // The first answers go out once the agent has read what came in (under
  // Wine, with a registry read per hello, that can take seconds).
  const std::string Name = ComputerName(), System = SystemDescription();
  for (int I = 0; I < kCount; ++I) {
    const std::string Line = ReadLine(*Client, 30000);
    if (Line != HelloEvent(std::to_string(I), Name, System)) {
      ADD_FAILURE() << "answer " << I << ": " << Line.substr(0, 80);
      break;
    }
  }
  ASSERT_TRUE(Client->SendLine(Request("end", "hello")));
  EXPECT_EQ(ReadLine(*Client), Hello("end"));
  EXPECT_EQ(FServer->ConnectedCount(), 1);
}

}  // namespace
}  // namespace ostrel
