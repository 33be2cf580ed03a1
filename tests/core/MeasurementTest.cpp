/*
 * Drives TMeasurement through a test subclass whose Run calls a lambda, and checks the lines its
 * emit procedure receives. Start begins Run, WaitFor waits for it to end, and the last line is a
 * done or error event for the measurement's id. RunToEnd is the shared path: it starts the
 * measurement, lets an optional callback act on it while it may still run (usually cancelling),
 * waits, and returns what the TLineSink collected. The tests cover how Run ends, cancels before
 * and after the work, the destructor, a measurement never started, many threads emitting at once
 * and when Ended turns true.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Agent.Measurement.h"
#include "secure/Agent.Strings.h"
#include "tests/support/LineSink.h"

namespace ostrel {
namespace {

// A measurement whose Run is a function of the test.
class TTestMeasurement : public TMeasurement {
public:
  using TBody = std::function<void(TTestMeasurement&)>;
  // Body is what Run calls with this measurement, so a test can emit lines, wait on the cancel
  // event or throw from inside Run.
  TTestMeasurement(const std::string& Id, TEmitProc Emit, TBody Body)
      : TMeasurement(Id, std::move(Emit)), FBody(std::move(Body)) {}
  // Waits here and not only in the base destructor, because by then FBody would already be
  // destroyed while Run might still be calling it.
  ~TTestMeasurement() override { WaitFor(); }
  using TMeasurement::CancelEvent;
  using TMeasurement::EmitLine;

protected:
  void Run() override { FBody(*this); }

private:
  TBody FBody;
};

// Runs Body to completion and returns every line the sink received, in order. WhileRunning, if
// given, is called on the test's thread right after Start, while Run may still be going; tests
// cancel from there.
std::vector<std::string> RunToEnd(const std::string& Id, TTestMeasurement::TBody Body,
                                  std::function<void(TTestMeasurement&)> WhileRunning = {}) {
  TLineSink Sink;
  TTestMeasurement M(Id, Sink.Proc(), std::move(Body));
  M.Start();
  if (WhileRunning) WhileRunning(M);
  M.WaitFor();
  // Finished must hold once WaitFor has returned, whichever way Run ended.
  EXPECT_TRUE(M.Finished());
  return Sink.Lines();
}

// One case per way Run can end: a plain return gives a done event with an empty message; an
// EAgentError gives an error event with its own text, after any lines already emitted; any other
// exception, even a non-std one such as an int, gives the generic internal-error text.
TEST(Measurement, FinalLineForEachWayRunEnds) {
  using TLines = std::vector<std::string>;
  EXPECT_EQ(RunToEnd("1", [](TTestMeasurement&) {}), TLines{DoneEvent("1", "")});

  EXPECT_EQ(RunToEnd("2",
                     [](TTestMeasurement& M) {
                       M.EmitLine("first");
                       M.EmitLine("second");
                       // The message holds non-ASCII UTF-8 bytes, which must reach the error event
                       // unchanged.
                       throw EAgentError("Ung\xC3\xBCltiges Ziel.");
                     }),
            (TLines{"first", "second", ErrorEvent("2", "Ung\xC3\xBCltiges Ziel.")}));

  EXPECT_EQ(RunToEnd("3", [](TTestMeasurement&) { throw std::runtime_error("boom"); }),
            TLines{ErrorEvent("3", UiText(TextInternalError))});
  EXPECT_EQ(RunToEnd("4", [](TTestMeasurement&) { throw 42; }),
            TLines{ErrorEvent("4", UiText(TextInternalError))});
}

TEST(Measurement, CancelDuringRunEndsWithAbgebrochen) {
  // Run leaves its loop only once cancelled, so the done line can only follow the callback's
  // Cancel, and it carries abgebrochen instead of an empty message.
  auto Lines = RunToEnd(
      "7",
      [](TTestMeasurement& M) {
        // Waits on the cancel event as a measurement cuts an ICMP wait short.
        while (!M.IsCancelled()) WaitForEvents({&M.CancelEvent()}, 10000);
      },
      [](TTestMeasurement& M) {
        M.Cancel();
        M.Cancel();  // a second cancel changes nothing
      });
  EXPECT_EQ(Lines, std::vector<std::string>{DoneEvent("7", "abgebrochen")});
}

TEST(Measurement, CancelAfterTheLastWorkStillCountsAsCancelled) {
  // Manual-reset events stay set, so a Set that happens before the other side waits is not lost.
  TEvent WorkDone(TEventReset::erManual), MayReturn(TEventReset::erManual);
  // Run emits its last line, signals WorkDone and then waits for MayReturn, and the cancel falls
  // in between. Run never checks IsCancelled, yet the done line still says abgebrochen: a cancel
  // before Run returns counts.
  auto Lines = RunToEnd(
      "8",
      [&](TTestMeasurement& M) {
        M.EmitLine("last hop");
        WorkDone.Set();
        WaitForEvents({&MayReturn}, 10000);  // Run ends without looking at the cancel
      },
      [&](TTestMeasurement& M) {
        WaitForEvents({&WorkDone}, 10000);
        M.Cancel();
        MayReturn.Set();
      });
  EXPECT_EQ(Lines, (std::vector<std::string>{"last hop", DoneEvent("8", "abgebrochen")}));
}

TEST(Measurement, CancelAfterTheEndChangesNothing) {
  TLineSink Sink;
  TTestMeasurement M("9", Sink.Proc(), [](TTestMeasurement&) {});
  M.Start();
  M.WaitFor();
  // After WaitFor has returned, cancelling adds no second final line and does not change the one
  // already sent.
  M.Cancel();
  M.Cancel();
  EXPECT_EQ(Sink.Lines(), std::vector<std::string>{DoneEvent("9", "")});
}

TEST(Measurement, DestructorWaitsWithoutCancelling) {
  TLineSink Sink;
  std::atomic<bool> SawCancel{false};
  {
    // Run sleeps so it is still running when M leaves scope; the destructor must wait for it
    // without cancelling, so Run sees no cancel and the done line has no message.
    TTestMeasurement M("10", Sink.Proc(), [&](TTestMeasurement& Self) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      SawCancel = Self.IsCancelled();
    });
    M.Start();
  }
  EXPECT_FALSE(SawCancel);
  EXPECT_EQ(Sink.Lines(), std::vector<std::string>{DoneEvent("10", "")});
}

// A measurement destroyed without Start emits neither a done line nor an error line.
TEST(Measurement, NeverStartedMeasurementEmitsNothing) {
  TLineSink Sink;
  { TTestMeasurement M("11", Sink.Proc(), [](TTestMeasurement&) {}); }
  EXPECT_TRUE(Sink.Lines().empty());
}

// Name lookups of a trace emit from worker threads while the measurement
// thread emits hops: the sink and its counted reference are shared by all.
TEST(Measurement, SinkSharedByManyThreadsAtOnce) {
  constexpr int kThreads = 8, kLinesEach = 200;
  // Eight workers and Run's own thread each emit 200 lines at the same time through the one sink.
  auto Lines = RunToEnd("12", [](TTestMeasurement& M) {
    std::vector<std::thread> Workers;
    for (int T = 0; T < kThreads; ++T)
      Workers.emplace_back([&M, T] {
        for (int I = 0; I < kLinesEach; ++I) M.EmitLine(std::to_string(T));
      });
    for (int I = 0; I < kLinesEach; ++I) M.EmitLine("main");
    for (auto& W : Workers) W.join();
  });
  // (8 + 1) * 200 + 1 = 1801: every emitted line arrives once, plus the done line.
  ASSERT_EQ(Lines.size(), std::size_t{(kThreads + 1) * kLinesEach + 1});
  EXPECT_EQ(Lines.back(), DoneEvent("12", ""));
  std::vector<int> PerThread(kThreads);
  for (std::size_t I = 0; I + 1 < Lines.size(); ++I)
    if (Lines[I] != "main") ++PerThread.at(std::stoi(Lines[I]));
  for (int Count : PerThread) EXPECT_EQ(Count, kLinesEach);
}

// A client may send its next request as soon as it has the final line; by
// then the measurement must no longer count as running.
TEST(Measurement, EndedOnceTheFinalLineIsHandedOut) {
  // Self is filled only after construction, because the emit procedure belongs to the measurement
  // it reads; Ended is sampled inside the emit call for the done line.
  std::atomic<TTestMeasurement*> Self{nullptr};
  std::atomic<int> EndedAtFinal{-1};
  TTestMeasurement M("13", MakeEmitProc([&](const std::string& Line) {
                       // 1 means Ended was already true while the done line was being handed out;
                       // -1 means the done line never came.
                       if (Line == DoneEvent("13", "")) EndedAtFinal = Self.load()->Ended();
                     }),
                     [](TTestMeasurement& Me) { EXPECT_FALSE(Me.Ended()); });
  Self = &M;
  EXPECT_FALSE(M.Ended());
  M.Start();
  M.WaitFor();
  EXPECT_EQ(EndedAtFinal.load(), 1);
  EXPECT_TRUE(M.Ended());
}

TEST(Measurement, FactoryIsEmptyUntilTheProgramFillsIt) {
  // Nothing in the test binary has assigned MeasurementFactory, so it converts to false.
  EXPECT_FALSE(static_cast<bool>(MeasurementFactory));
}

}  // namespace
}  // namespace ostrel
