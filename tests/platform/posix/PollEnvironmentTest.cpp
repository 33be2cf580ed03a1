// The POSIX backend's own pieces: the poll helpers that the socket layer
// builds on, the language taken from the real environment, and the
// process's descriptor limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/Platform.Clock.h"
#include "platform/Platform.Event.h"
#include "platform/Platform.Language.h"
#include "platform/Platform.Socket.h"
#include "platform/posix/Platform.Poll.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(EventPoll, SecondConsumerOfAnAutoSignalGetsNothing) {
  TEvent Auto(TEventReset::erAuto), Manual(TEventReset::erManual);
  Auto.Set();
  Manual.Set();
  pollfd Fds[] = {{Auto.Native(), POLLIN, 0}, {Manual.Native(), POLLIN, 0}};
  ASSERT_EQ(PollUntil(Fds, 2, TPollDeadline(0)), 2);
  // Two waiters that both saw the same readiness: one wins.
  EXPECT_TRUE(ConsumeSignal(Auto));
  EXPECT_FALSE(ConsumeSignal(Auto));
  EXPECT_TRUE(ConsumeSignal(Manual));
  EXPECT_TRUE(ConsumeSignal(Manual));
  EXPECT_TRUE(Manual.IsSet());
  EXPECT_EQ(PollUntil(Fds, 1, TPollDeadline(0)), 0);
}

extern "C" void IgnoreSignal(int) {}

// Signals interrupt poll with EINTR. The wait must neither end early nor start
// its time-out afresh: with a signal every few milliseconds a restarted
// time-out would never run out.
TEST(EventPoll, InterruptedWaitKeepsItsTimeOut) {
  struct sigaction Action {}, Previous{};
  Action.sa_handler = IgnoreSignal;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = 0;  // no SA_RESTART: poll fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &Action, &Previous), 0);

  TEvent Event(TEventReset::erAuto);
  std::atomic<bool> Done{false};
  std::atomic<int> Result{0};
  std::atomic<int64_t> ElapsedMs{0};
  std::thread Waiter([&] {
    const int64_t Start = HighResCounter();
    Result = WaitForEvents({&Event}, 300);
    ElapsedMs = (HighResCounter() - Start) / 1000000;
    Done = true;
  });
  const uint64_t GiveUp = MonotonicMs() + 10000;
  while (!Done && MonotonicMs() < GiveUp) {
    pthread_kill(Waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(5ms);
  }
  const bool Ended = Done;
  if (!Ended) Event.Set();  // let the waiter go so that the test can end
  Waiter.join();
  sigaction(SIGUSR1, &Previous, nullptr);

  ASSERT_TRUE(Ended);
  EXPECT_EQ(Result.load(), kWaitTimeout);
  EXPECT_GE(ElapsedMs.load(), 300);
}

// Sets the four variables for one test and puts the old values back.
class TLocaleEnvironment {
public:
  TLocaleEnvironment() {
    for (int I = 0; I < 4; ++I) {
      if (const char* Value = getenv(kNames[I])) FSaved[I] = Value;
      unsetenv(kNames[I]);
    }
  }
  ~TLocaleEnvironment() {
    for (int I = 0; I < 4; ++I) {
      if (FSaved[I]) setenv(kNames[I], FSaved[I]->c_str(), 1);
      else unsetenv(kNames[I]);
    }
  }
  TLocaleEnvironment(const TLocaleEnvironment&) = delete;
  TLocaleEnvironment& operator=(const TLocaleEnvironment&) = delete;

private:
  static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> FSaved[4];
};

TEST(LanguageEnvironment, RealEnvironmentDecides) {
  TLocaleEnvironment Environment;
  EXPECT_FALSE(UserLanguageIsGerman());
  setenv("LANG", "de_AT.UTF-8", 1);
  EXPECT_TRUE(UserLanguageIsGerman());
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
  EXPECT_FALSE(UserLanguageIsGerman());
  setenv("LANGUAGE", "de", 1);
  EXPECT_TRUE(UserLanguageIsGerman());
  setenv("LANGUAGE", "", 1);
  EXPECT_FALSE(UserLanguageIsGerman());
}

// 32 clients with a measurement each need more than the usual soft limit of
// 1024 descriptors allows some systems; the socket layer raises it.
TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit) {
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
