/*
 * Exercises TThread through TTestThread, whose Execute runs a lambda given by the test and whose
 * destructor waits for it, so no body outlives the locals it captures. The tests cover Started,
 * Terminated and Finished around Start, Terminate and WaitFor, repeated Start and WaitFor, bodies
 * that throw, several threads waiting for one, an explicit stack size, and thread names.
 * CutThreadName must trim a UTF-8 name to a byte limit without splitting a multibyte sequence.
 * Events with bounded waits tell a test that a body has really run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.Event.h"
#include "platform/Platform.Thread.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Milliseconds for waits that must succeed; hitting the bound means a fault.
constexpr uint32_t kBound = 10000;
// What the session and measurement threads run on.
constexpr std::size_t kSmallStack = 256 * 1024;

// A thread whose body is a function of the test.
class TTestThread : public TThread {
public:
  using TBody = std::function<void(TTestThread&)>;
  explicit TTestThread(TBody Body, std::size_t StackSize = 0) : TThread(StackSize), FBody(std::move(Body)) {}
  // Waiting here keeps a running body from touching the test's captured locals after they are
  // gone.
  ~TTestThread() override { WaitFor(); }

protected:
  // The thread is passed in so that a body can poll Terminated.
  void Execute() override { FBody(*this); }

private:
  TBody FBody;
};

TEST(Thread, RunsUntilTerminatedThenFinishes) {
  TEvent Running(TEventReset::erManual);
  TTestThread Thread([&](TTestThread& Self) {
    Running.Set();
    while (!Self.Terminated()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(Thread.Started());
  Thread.Start();
  EXPECT_TRUE(Thread.Started());
  // Finished is checked only after the body has signalled, so false here means the body is still
  // running.
  ASSERT_EQ(WaitForEvents({&Running}, kBound), 0);
  EXPECT_FALSE(Thread.Finished());
  // Terminate only sets the flag the body polls every millisecond.
  Thread.Terminate();
  EXPECT_TRUE(Thread.Terminated());
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Finished());
  Thread.WaitFor();  // already waited for: returns at once
}

TEST(Thread, SecondStartDoesNothing) {
  std::atomic<int> Runs{0};
  TTestThread Thread([&](TTestThread&) { Runs.fetch_add(1); });
  Thread.Start();
  // A Start on a started or finished thread must not run the body again, so Runs ends at 1.
  Thread.Start();
  Thread.WaitFor();
  Thread.Start();
  Thread.WaitFor();
  EXPECT_EQ(Runs.load(), 1);
}

TEST(Thread, WaitForWithoutStartReturns) {
  std::atomic<bool> Ran{false};
  TTestThread Thread([&](TTestThread&) { Ran = true; });
  Thread.WaitFor();
  Thread.WaitFor();
  EXPECT_FALSE(Thread.Started());
  EXPECT_FALSE(Thread.Finished());
  EXPECT_FALSE(Ran.load());
}

TEST(Thread, ExceptionInBodyEndsThreadQuietly) {
  const std::vector<std::function<void()>> Throws = {
      [] { throw std::runtime_error("body failed"); },
      [] { throw 42; },
  };
  for (const auto& Throw : Throws) {
    std::atomic<bool> ReachedEnd{false};
    // The exception must stay inside the thread: Finished becomes true, and ReachedEnd stays
    // false, both for a std exception and for a plain int.
    TTestThread Thread([&](TTestThread&) {
      Throw();
      ReachedEnd = true;
    });
    Thread.Start();
    Thread.WaitFor();
    EXPECT_TRUE(Thread.Finished());
    EXPECT_FALSE(ReachedEnd.load());
  }
}

TEST(Thread, SeveralThreadsMayWaitAtOnce) {
  TEvent Release(TEventReset::erManual);
  TTestThread Thread([&](TTestThread&) { WaitForEvents({&Release}, kBound); });
  Thread.Start();
  std::atomic<int> Returned{0}, SawFinished{0};
  std::vector<std::thread> Waiters;
  for (int I = 0; I < 3; ++I) {
    Waiters.emplace_back([&] {
      Thread.WaitFor();
      if (Thread.Finished()) SawFinished.fetch_add(1);
      Returned.fetch_add(1);
    });
  }
  // The body is still blocked on Release, so no waiter may have returned yet.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Returned.load(), 0);
  Release.Set();
  for (std::thread& Waiter : Waiters) Waiter.join();
  Thread.WaitFor();
  EXPECT_EQ(SawFinished.load(), 3);
}

// Fills a large frame page by page, far more than a small default stack
// would allow for a frame, and reads it back.
unsigned TouchStack() {
  // Writing to the volatile block keeps the 160 KiB frame in use. Every 512th byte is touched, and
  // I >> 9 is I / 512, so byte 1024 holds 2.
  volatile unsigned char Block[160 * 1024];
  for (std::size_t I = 0; I < sizeof Block; I += 512) Block[I] = static_cast<unsigned char>(I >> 9);
  unsigned Sum = 0;
  for (std::size_t I = 0; I < sizeof Block; I += 512) Sum += Block[I];
  return Sum;
}

TEST(Thread, ExplicitStackSizeIsUsableAndTakesEffect) {
  unsigned Expected = 0;
  // These are the same 320 values folded to unsigned char: 0 to 255 plus 0 to 63, giving 32640 +
  // 2016 = 34656.
  for (std::size_t I = 0; I < 160 * 1024; I += 512) Expected += static_cast<unsigned char>(I >> 9);

  std::size_t DefaultSize = 0, SmallSize = 0;
  unsigned Sum = 0;
  TTestThread Default([&](TTestThread&) { DefaultSize = TThread::CurrentStackSize(); });
  TTestThread Small(
      [&](TTestThread&) {
        SmallSize = TThread::CurrentStackSize();
        Sum = TouchStack();
      },
      kSmallStack);
  Default.Start();
  Small.Start();
  Default.WaitFor();
  Small.WaitFor();
  EXPECT_TRUE(Small.Finished());
  EXPECT_EQ(Sum, Expected);
  EXPECT_GE(SmallSize, kSmallStack);
  // The default size is read inside a thread started with 0.
  EXPECT_LT(SmallSize, DefaultSize) << "the requested size did not take effect";
}

TEST(Thread, NamesTheCallingThread) {
  const std::string Names[] = {
      "Ostrel-Listener",       // 15 bytes: kept whole everywhere
      "Ostrel-Sitzung",
      "Messung 1234567890",    // longer than Linux keeps
      "Messung 123456\xC3\xA4",  // the cut would split the ä
  };
  for (const std::string& Name : Names) {
    std::string Seen;
    TTestThread Thread([&](TTestThread&) {
      TThread::SetCurrentName(Name);
      Seen = TThread::CurrentName();
    });
    Thread.Start();
    Thread.WaitFor();
    // Windows keeps the whole name, Linux its first 15 bytes.
    EXPECT_TRUE(Seen == Name || Seen == CutThreadName(Name, 15)) << Name << " became " << Seen;
  }
}

TEST(Thread, CutThreadNameKeepsSequencesWhole) {
  struct TCase {
    std::string Name;
    std::size_t MaxBytes;
    std::string Expected;
  } const Cases[] = {
      {"Ostrel-Sitzung", 15, "Ostrel-Sitzung"},
      {"Ostrel-Listener", 15, "Ostrel-Listener"},
      {"Messung 1234567890", 15, "Messung 1234567"},
      {"Messung 12345\xC3\xA4", 15, "Messung 12345\xC3\xA4"},                // ends on a whole 2-byte ä
      {"Messung 123456\xC3\xA4", 15, "Messung 123456"},                      // ä would be split
      {"Messung 12345\xE2\x82\xAC", 15, "Messung 12345"},                    // € would keep 2 of 3 bytes
      {"Messung \xF0\x9F\x98\x80\xF0\x9F\x98\x80", 15, "Messung \xF0\x9F\x98\x80"},  // 4-byte sequences
      {"", 15, ""},
      {"abc", 0, ""},
  };
  // A cut that would fall inside a sequence drops the whole sequence. For example, "Messung
  // 123456" is 14 bytes, and the 2-byte ä would make 16, so the result keeps those 14.
  for (const TCase& Case : Cases) EXPECT_EQ(CutThreadName(Case.Name, Case.MaxBytes), Case.Expected) << Case.Name;
}

}  // namespace
}  // namespace ostrel
