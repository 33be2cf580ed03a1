#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Identity.h"
#include "tests/support/NoDnsSd.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A DNS-SD service that answers as configured and completes on threads of
// its own, as the system's does; it can also complete late, on purpose.
class TFakeDnsSd final : public IDnsSd {
public:
  bool Available = true;
  uint32_t ConstructError = 0;  // non-zero: construction fails with it
  uint32_t RegisterAnswer = kDnsSdPending;
  uint32_t DeRegisterAnswer = kDnsSdPending;
  // Sent shortly after a pending answer; none: the test sends them, or no one.
  std::optional<uint32_t> RegisterCompletes;
  std::optional<uint32_t> DeRegisterCompletes;
  // Runs inside DeRegister, before it answers.
  std::function<void()> OnDeRegister;

  ~TFakeDnsSd() override { JoinCompletions(); }

  bool Bind(TDnsSdCompletion Routine) override {
    Completion = Routine;
    return Available;
  }

  TDnsSdInstance* ConstructInstance(const std::string& InstanceName, const std::string& HostName, uint16_t Port,
                                    uint32_t& Error) override {
    Log("construct " + InstanceName + " " + HostName + " " + std::to_string(Port));
    if (ConstructError) {
      Error = ConstructError;
      return nullptr;
    }
    ++LiveInstances;
    return reinterpret_cast<TDnsSdInstance*>(new int(0));
  }

  void FreeInstance(TDnsSdInstance* Instance) override {
    --LiveInstances;
    delete reinterpret_cast<int*>(Instance);
  }

  TDnsSdRequest* NewRequest(TDnsSdInstance*, void* Context) override {
    ++LiveRequests;
    Contexts.push_back(Context);
    return reinterpret_cast<TDnsSdRequest*>(new TRequest{static_cast<int>(Contexts.size()), Context});
  }

  void FreeRequest(TDnsSdRequest* Request) override {
    --LiveRequests;
    delete reinterpret_cast<TRequest*>(Request);
  }

  uint32_t Register(TDnsSdRequest* Handle) override {
    const TRequest& Request = *reinterpret_cast<TRequest*>(Handle);
    Log("register #" + std::to_string(Request.Id));
    if (RegisterAnswer == kDnsSdPending && RegisterCompletes) CompleteLater(*RegisterCompletes, Request.Context, 50ms);
    return RegisterAnswer;
  }

  uint32_t DeRegister(TDnsSdRequest* Handle) override {
    const TRequest& Request = *reinterpret_cast<TRequest*>(Handle);
    Log("deregister #" + std::to_string(Request.Id));
    if (OnDeRegister) OnDeRegister();
    if (DeRegisterAnswer == kDnsSdPending && DeRegisterCompletes)
      CompleteLater(*DeRegisterCompletes, Request.Context, 50ms);
    return DeRegisterAnswer;
  }

  // Reports on another thread after Delay, as the system would.
  void CompleteLater(uint32_t Status, void* Context, std::chrono::milliseconds Delay) {
    std::lock_guard<std::mutex> Guard(FLock);
    FThreads.emplace_back([this, Status, Context, Delay] {
      std::this_thread::sleep_for(Delay);
      Log("complete " + std::to_string(Status));
      Completion(Status, Context);
    });
  }

  // Reports on another thread and waits until it has been delivered.
  void CompleteNow(uint32_t Status, void* Context) {
    std::thread([&] { Completion(Status, Context); }).join();
  }

  void JoinCompletions() {
    std::vector<std::thread> Threads;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      Threads.swap(FThreads);
    }
    for (std::thread& Thread : Threads) Thread.join();
  }

  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> Guard(FLock);
    return std::exchange(FCalls, {});
  }

  TDnsSdCompletion Completion = nullptr;
  std::vector<void*> Contexts;  // of every request made, in order
  int LiveInstances = 0;
  int LiveRequests = 0;

private:
  struct TRequest {
    int Id;
    void* Context;
  };

  void Log(const std::string& Call) {
    std::lock_guard<std::mutex> Guard(FLock);
    FCalls.push_back(Call);
  }

  std::mutex FLock;
  std::vector<std::string> FCalls;
  std::vector<std::thread> FThreads;
};

using TCalls = std::vector<std::string>;

// Waits (bounded) until the completion has moved the state away from Pending.
TBonjourState SettledState(TBonjour& Bonjour) {
  for (int I = 0; I < 1000 && Bonjour.State() == TBonjourState::bsPending; ++I) std::this_thread::sleep_for(10ms);
  return Bonjour.State();
}

std::string Construct(uint16_t Port) {
  const std::string Host = ComputerName();
  return "construct " + BonjourInstanceName(Host) + " " + BonjourTargetHost(Host) + " " + std::to_string(Port);
}

TEST(Bonjour, InstanceAndTargetNames) {
  struct TCase {
    const char* Host;
    const char* Instance;
    const char* Target;
  } const Cases[] = {
      {"office-pc", "office-pc._ostrelagent._tcp.local", "office-pc.local"},
      {"my.pc", "my-pc._ostrelagent._tcp.local", "my.pc.local"},
      {"a.b.c", "a-b-c._ostrelagent._tcp.local", "a.b.c.local"},
      {"Windows-PC", "Windows-PC._ostrelagent._tcp.local", "Windows-PC.local"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Host);
    EXPECT_EQ(BonjourInstanceName(Case.Host), Case.Instance);
    EXPECT_EQ(BonjourTargetHost(Case.Host), Case.Target);
  }
}

TEST(Bonjour, RegistersTheComputerAndWithdrawsTheSameRequest) {
  TFakeDnsSd Fake;
  Fake.RegisterCompletes = 0;
  Fake.DeRegisterCompletes = 7;
  TBonjour Bonjour(Fake);
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);

  Bonjour.Register(5033);
  EXPECT_EQ(SettledState(Bonjour), TBonjourState::bsRegistered);
  EXPECT_EQ(Bonjour.LastError(), 0u);
  EXPECT_EQ(Fake.LiveRequests, 1);

  Bonjour.Unregister();
  EXPECT_EQ(Fake.TakeCalls(), (TCalls{Construct(5033), "register #1", "complete 0", "deregister #1", "complete 7"}));
  // The deregistration's completion reached the object, and left it off.
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
  EXPECT_EQ(Bonjour.LastError(), 7u);
  EXPECT_EQ(Fake.LiveRequests, 0);
  EXPECT_EQ(Fake.LiveInstances, 0);
}

TEST(Bonjour, FailuresShowAsStateAndCode) {
  struct TCase {
    const char* Name;
    uint32_t ConstructError;
    uint32_t RegisterAnswer;
    std::optional<uint32_t> RegisterCompletes;
    uint32_t Code;
    TCalls Calls;       // of Register and its completion
    TCalls Withdrawal;  // of the Unregister after it
  } const Cases[] = {
      {"construction fails", 87, kDnsSdPending, std::nullopt, 87, {Construct(5033)}, {}},
      {"register refuses", 0, 1460, std::nullopt, 1460, {Construct(5033), "register #1"}, {}},
      {"completion fails", 0, kDnsSdPending, 1168, 1168, {Construct(5033), "register #1", "complete 1168"},
       {"deregister #1"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFakeDnsSd Fake;
    Fake.ConstructError = Case.ConstructError;
    Fake.RegisterAnswer = Case.RegisterAnswer;
    Fake.RegisterCompletes = Case.RegisterCompletes;
    Fake.DeRegisterAnswer = 0;
    TBonjour Bonjour(Fake);

    Bonjour.Register(5033);
    EXPECT_EQ(SettledState(Bonjour), TBonjourState::bsFailed);
    EXPECT_EQ(Bonjour.LastError(), Case.Code);
    EXPECT_EQ(Fake.TakeCalls(), Case.Calls);
    // A failed start gives everything back at once; a failed completion
    // keeps the request until it is withdrawn.
    EXPECT_EQ(Fake.LiveRequests, Case.Withdrawal.empty() ? 0 : 1);

    Bonjour.Unregister();
    EXPECT_EQ(Fake.TakeCalls(), Case.Withdrawal);
    EXPECT_EQ(Bonjour.State(), Case.Withdrawal.empty() ? TBonjourState::bsFailed : TBonjourState::bsOff);
    EXPECT_EQ(Fake.LiveRequests, 0);
    EXPECT_EQ(Fake.LiveInstances, 0);
  }
}

TEST(Bonjour, RegisterWithdrawsThePreviousRegistrationFirst) {
  TFakeDnsSd Fake;
  Fake.RegisterCompletes = 0;
  Fake.DeRegisterAnswer = 0;
  TBonjour Bonjour(Fake);

  Bonjour.Register(5033);
  EXPECT_EQ(SettledState(Bonjour), TBonjourState::bsRegistered);
  Bonjour.Register(5034);
  EXPECT_EQ(SettledState(Bonjour), TBonjourState::bsRegistered);
  EXPECT_EQ(Fake.TakeCalls(), (TCalls{Construct(5033), "register #1", "complete 0", "deregister #1", Construct(5034),
                                      "register #2", "complete 0"}));

  // Port 0: the withdrawal alone.
  Bonjour.Register(0);
  EXPECT_EQ(Fake.TakeCalls(), (TCalls{"deregister #2"}));
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
  EXPECT_EQ(Fake.LiveRequests, 0);
  EXPECT_EQ(Fake.LiveInstances, 0);
}

TEST(Bonjour, NothingToDoCallsNothing) {
  TFakeDnsSd Fake;
  {
    TBonjour Bonjour(Fake);
    Bonjour.Unregister();  // nothing registered
    Bonjour.Register(0);   // nothing to register
    EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
  }
  // A system without DNS-SD: silent, and still off.
  Fake.Available = false;
  {
    TBonjour Bonjour(Fake);
    Bonjour.Register(5033);
    EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
    EXPECT_EQ(Bonjour.LastError(), 0u);
  }
  EXPECT_EQ(Fake.TakeCalls(), TCalls{});
}

TEST(Bonjour, UnregisterLetsAnOutstandingCompletionArriveFirst) {
  TFakeDnsSd Fake;
  Fake.DeRegisterAnswer = 0;
  TBonjour Bonjour(Fake);
  uint32_t ErrorAtWithdrawal = 0;
  Fake.OnDeRegister = [&] { ErrorAtWithdrawal = Bonjour.LastError(); };

  Bonjour.Register(5033);
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsPending);
  Fake.CompleteLater(1234, Fake.Contexts.at(0), 200ms);
  Bonjour.Unregister();
  EXPECT_EQ(Fake.TakeCalls(), (TCalls{Construct(5033), "register #1", "complete 1234", "deregister #1"}));
  EXPECT_EQ(ErrorAtWithdrawal, 1234u);
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
}

// A system that reports again (Linux, when the daemon goes and comes back):
// the state follows its latest report, until the registration is withdrawn;
// a withdrawal after a failure does not wait.
TEST(Bonjour, StateFollowsTheLatestReport) {
  TFakeDnsSd Fake;
  Fake.DeRegisterAnswer = 0;
  TBonjour Bonjour(Fake);
  Bonjour.Register(5033);
  void* Context = Fake.Contexts.at(0);
  const struct {
    uint32_t Status;
    TBonjourState State;
  } Reports[] = {{0, TBonjourState::bsRegistered}, {26, TBonjourState::bsFailed}, {0, TBonjourState::bsRegistered},
                 {26, TBonjourState::bsFailed}};
  for (const auto& Report : Reports) {
    Fake.CompleteNow(Report.Status, Context);
    EXPECT_EQ(Bonjour.State(), Report.State);
    EXPECT_EQ(Bonjour.LastError(), Report.Status);
  }
  Bonjour.Unregister();
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
  EXPECT_EQ(Fake.TakeCalls(), (TCalls{Construct(5033), "register #1", "deregister #1"}));
}

TEST(Bonjour, SuccessDuringWithdrawalLeavesItOff) {
  TFakeDnsSd Fake;
  Fake.RegisterCompletes = 0;
  Fake.DeRegisterAnswer = 0;
  TBonjour Bonjour(Fake);
  Bonjour.Register(5033);
  EXPECT_EQ(SettledState(Bonjour), TBonjourState::bsRegistered);
  // The system repeats its success while the registration is withdrawn.
  Fake.OnDeRegister = [&] { Fake.CompleteNow(0, Fake.Contexts.at(0)); };
  Bonjour.Unregister();
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
}

TEST(Bonjour, LateCompletionsDoNoHarm) {
  TFakeDnsSd Fake;
  Fake.DeRegisterAnswer = 0;
  auto Bonjour = std::make_unique<TBonjour>(Fake);

  // No completion within the wait: Unregister goes on after it.
  Bonjour->Register(5033);
  Bonjour->Unregister();
  EXPECT_EQ(Bonjour->State(), TBonjourState::bsOff);
  EXPECT_EQ(Fake.LiveRequests, 0);

  // The first registration's success arrives now: ignored, also while a new
  // registration is pending.
  Fake.CompleteNow(0, Fake.Contexts.at(0));
  EXPECT_EQ(Bonjour->State(), TBonjourState::bsOff);
  Bonjour->Register(5034);
  Fake.CompleteNow(99, Fake.Contexts.at(0));
  EXPECT_EQ(Bonjour->State(), TBonjourState::bsPending);
  EXPECT_EQ(Bonjour->LastError(), 0u);
  Fake.CompleteNow(0, Fake.Contexts.at(1));
  EXPECT_EQ(Bonjour->State(), TBonjourState::bsRegistered);

  // Destroyed while a registration is pending and its withdrawal never
  // completes: both waits run out, then the object is gone.
  Bonjour->Register(5035);
  EXPECT_EQ(Bonjour->State(), TBonjourState::bsPending);
  Fake.DeRegisterAnswer = kDnsSdPending;
  Bonjour.reset();
  EXPECT_EQ(Fake.TakeCalls(), (TCalls{Construct(5033), "register #1", "deregister #1", Construct(5034), "register #2",
                                      "deregister #2", Construct(5035), "register #3", "deregister #3"}));
  EXPECT_EQ(Fake.LiveRequests, 0);
  EXPECT_EQ(Fake.LiveInstances, 0);
  // Every context, now of a destroyed object.
  for (void* Context : Fake.Contexts) Fake.CompleteNow(0, Context);
}

// Nothing reaches the caller. Without the system's DNS-SD functions (Windows
// without them, Wine) nothing happens at all; with them but no daemon in
// reach (Linux without its bus) the registration waits for one, and says so
// as a failure.
TEST(Bonjour, SilentWithoutTheSystemService) {
  if (!CutOffSystemDnsSd()) GTEST_SKIP() << "this system offers DNS-SD registration";
  TBonjour Bonjour;
  Bonjour.Register(5033);
  const TBonjourState State = SettledState(Bonjour);
  if (State == TBonjourState::bsOff)
    EXPECT_EQ(Bonjour.LastError(), 0u);
  else
    EXPECT_EQ(State, TBonjourState::bsFailed);
  Bonjour.Unregister();
  EXPECT_EQ(Bonjour.State(), TBonjourState::bsOff);
}

}  // namespace
}  // namespace ostrel
