#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Platform.Clock.h"
#include "platform/Platform.Event.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A wait that has to end; only a fault lets it run out.
constexpr uint32_t kBound = 10000;

constexpr TEventReset kBothKinds[] = {TEventReset::erManual, TEventReset::erAuto};

TEST(Event, ManualStaysSetUntilReset) {
  TEvent Event(TEventReset::erManual);
  EXPECT_FALSE(Event.IsSet());
  Event.Set();
  for (int I = 0; I < 3; ++I) {
    EXPECT_TRUE(Event.IsSet());
    EXPECT_EQ(WaitForEvents({&Event}, 0), 0);
  }
  Event.Reset();
  EXPECT_FALSE(Event.IsSet());
  EXPECT_EQ(WaitForEvents({&Event}, 0), kWaitTimeout);
}

TEST(Event, AutoIsConsumedByOneWaitOrTest) {
  struct TCase {
    const char* Consumer;
    bool (*Consume)(TEvent&);
  } const Cases[] = {
      {"IsSet", [](TEvent& E) { return E.IsSet(); }},
      {"wait", [](TEvent& E) { return WaitForEvents({&E}, 0) == 0; }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Consumer);
    TEvent Event(TEventReset::erAuto);
    // Several Sets before anyone looks cost one wake-up.
    Event.Set();
    Event.Set();
    Event.Set();
    EXPECT_TRUE(Case.Consume(Event));
    EXPECT_FALSE(Event.IsSet());
    EXPECT_EQ(WaitForEvents({&Event}, 0), kWaitTimeout);

    Event.Set();
    Event.Reset();
    EXPECT_FALSE(Case.Consume(Event));
  }
}

TEST(Event, InitiallySet) {
  for (TEventReset Kind : kBothKinds) {
    TEvent Event(Kind, true);
    EXPECT_TRUE(Event.IsSet());
    EXPECT_EQ(Event.IsSet(), Kind == TEventReset::erManual);
  }
}

TEST(Event, WaitAnyReturnsFirstSetAndConsumesOnlyThat) {
  TEvent Manual(TEventReset::erManual), A(TEventReset::erAuto), B(TEventReset::erAuto);
  A.Set();
  B.Set();
  EXPECT_EQ(WaitForEvents({&Manual, &A, &B}, 0), 1);
  EXPECT_EQ(WaitForEvents({&Manual, &A, &B}, 0), 2);  // B was left alone
  EXPECT_EQ(WaitForEvents({&Manual, &A, &B}, 0), kWaitTimeout);

  B.Set();
  Manual.Set();
  EXPECT_EQ(WaitForEvents({&Manual, &A, &B}, 0), 0);
  EXPECT_EQ(WaitForEvents({&Manual, &A, &B}, 0), 0);  // manual is not consumed
  EXPECT_TRUE(B.IsSet());                              // nor is the auto one behind it
}

TEST(Event, WaitCountLimits) {
  std::vector<std::unique_ptr<TEvent>> Owned;
  std::vector<TEvent*> Events;
  for (std::size_t I = 0; I <= kMaxWaitEvents; ++I) {
    Owned.push_back(std::make_unique<TEvent>(TEventReset::erAuto));
    Events.push_back(Owned.back().get());
  }
  Events[kMaxWaitEvents - 1]->Set();
  EXPECT_EQ(WaitForEvents(Events.data(), kMaxWaitEvents, 0), static_cast<int>(kMaxWaitEvents - 1));
  EXPECT_EQ(WaitForEvents(Events.data(), kMaxWaitEvents + 1, 0), kWaitFailed);
  EXPECT_EQ(WaitForEvents(Events.data(), 0, 0), kWaitFailed);
}

TEST(Event, TimeOutIsNotCutShort) {
  TEvent Event(TEventReset::erAuto);
  const int64_t Start = HighResCounter();
  EXPECT_EQ(WaitForEvents({&Event}, 100), kWaitTimeout);
  const int64_t ElapsedMs = (HighResCounter() - Start) * 1000 / HighResFrequency();
  // Some slack for a system timer that ticks in steps of about 16 ms.
  EXPECT_GE(ElapsedMs, 84);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  for (TEventReset Kind : kBothKinds) {
    TEvent Event(Kind);
    std::thread Setter([&] {
      std::this_thread::sleep_for(20ms);
      Event.Set();
    });
    EXPECT_EQ(WaitForEvents({&Event}, kWaitInfinite), 0);
    Setter.join();
  }
}

// Each side sets the other's auto event and then waits for its own, so the
// Sets often land while the other side is busy and not waiting yet. A lost
// Set shows as a wait that runs out.
TEST(Event, NoWakeUpIsLost) {
  constexpr int kRounds = 2000;
  TEvent Ping(TEventReset::erAuto), Pong(TEventReset::erAuto);
  std::atomic<int> Answered{0};
  std::thread Partner([&] {
    for (int I = 0; I < kRounds; ++I) {
      if (WaitForEvents({&Ping}, kBound) != 0) return;
      Answered.fetch_add(1);
      Pong.Set();
    }
  });
  int Received = 0;
  for (int I = 0; I < kRounds; ++I) {
    Ping.Set();
    if (WaitForEvents({&Pong}, kBound) != 0) break;
    ++Received;
  }
  Partner.join();
  EXPECT_EQ(Received, kRounds);
  EXPECT_EQ(Answered.load(), kRounds);
}

TEST(Event, OneSetReleasesExactlyOneOfTwoWaiters) {
  for (int Round = 0; Round < 10; ++Round) {
    TEvent Event(TEventReset::erAuto), Stop(TEventReset::erManual), Woke(TEventReset::erAuto);
    std::atomic<int> Waiting{0}, Woken{0};
    auto Waiter = [&] {
      Waiting.fetch_add(1);
      if (WaitForEvents({&Event, &Stop}, kBound) == 0) {
        Woken.fetch_add(1);
        Woke.Set();
      }
    };
    std::thread A(Waiter), B(Waiter);
    while (Waiting.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(5ms);  // most likely both are inside the wait now
    Event.Set();
    const int FirstWake = WaitForEvents({&Woke}, kBound);
    std::this_thread::sleep_for(20ms);  // room for a wrong second wake-up
    Stop.Set();
    A.join();
    B.join();
    ASSERT_EQ(FirstWake, 0);
    ASSERT_EQ(Woken.load(), 1) << "round " << Round;
    EXPECT_FALSE(Event.IsSet());
  }
}

}  // namespace
}  // namespace ostrel
