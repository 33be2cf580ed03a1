// The agent in a terminal: one agent per user session, the pairing summary
// and the status as lines, the window's actions as typed commands, and a
// clean stop on Ctrl-C, SIGTERM or "quit".
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measure/Agent.Workers.h"
#include "platform/Platform.Clock.h"
#include "platform/Platform.Console.h"
#include "platform/Platform.Instance.h"
#include "secure/Agent.Strings.h"
#include "shell/Agent.Console.h"
#include "shell/Agent.Diagnosis.h"
#include "shell/MainForm.h"

namespace ostrel {
namespace {

// Lines typed on standard input. A thread of its own reads them, so that the
// status keeps flowing while nobody types. That thread blocks in the read
// until the process ends and cannot be joined; it shares the queue with the
// reader object, so a line that arrives after the agent has stopped lands in
// a queue that still exists.
class TCommandReader {
public:
  TCommandReader() : FQueue(std::make_shared<TQueue>()) {
    std::thread([Queue = FQueue] {
      std::string Line;
      while (std::getline(std::cin, Line)) Queue->Push(&Line);
      Queue->Push(nullptr);
    }).detach();
  }
  // Set when a line arrives and when the input ends.
  TEvent& Ready() { return FQueue->Ready; }
  bool Take(std::string& Line) { return FQueue->Take(Line); }
  // True once every line has been taken and the input has ended.
  bool Ended() { return FQueue->Drained(); }

private:
  struct TQueue {
    std::mutex Lock;
    std::deque<std::string> Lines;
    bool Ended = false;
    TEvent Ready{TEventReset::erAuto};
    // A line, or null for the end of input.
    void Push(const std::string* Line) {
      {
        std::lock_guard<std::mutex> Guard(Lock);
        if (Line)
          Lines.push_back(*Line);
        else
          Ended = true;
      }
      Ready.Set();
    }
    bool Take(std::string& Line) {
      std::lock_guard<std::mutex> Guard(Lock);
      if (Lines.empty()) return false;
      Line = Lines.front();
      Lines.pop_front();
      return true;
    }
    bool Drained() {
      std::lock_guard<std::mutex> Guard(Lock);
      return Ended && Lines.empty();
    }
  };
  std::shared_ptr<TQueue> FQueue;
};

}  // namespace

int RunConsoleAgent() {
  TSingleInstance Instance;
  if (!Instance.First()) {
    Instance.RequestShow();
    std::cout << UiText(TextConsoleAlreadyRunning) << std::endl;
    return 0;
  }
  TEvent Interrupt(TEventReset::erManual);
  RouteInterruptsTo(Interrupt);
  const TMeasurementFactoryRegistration Factory;
  // Commands only when a person types them; started in the background,
  // the agent just runs.
  std::unique_ptr<TCommandReader> Commands;
  if (StdinIsTerminal()) Commands = std::make_unique<TCommandReader>();
  TEvent Never(TEventReset::erManual);
  TEvent& Input = Commands ? Commands->Ready() : Never;

  bool Quit = false;
  // The answer to "new": the next typed line. Ctrl-C and the end of input
  // answer no (and then end the agent).
  auto Ask = [&] {
    std::string Line;
    while (Commands && !Commands->Take(Line)) {
      if (Commands->Ended()) return false;
      if (WaitForEvents({&Interrupt, &Input}, kWaitInfinite) == 0) return false;
    }
    return IsConsoleYes(Line);
  };
  TConsoleView View(std::cout, Ask, [&] { Quit = true; });
  TMainFormServices Services;
  Services.PublishStatus = [&](const TInstanceStatus& Status) { Instance.PublishStatus(Status); };
  TfrmMain Form(View, Services);
  Form.FormCreate();
  View.PrintSummary();
  if (Commands) View.PrintCommands();

  TIntervalTicks Ticks(kStatusIntervalMs, MonotonicMs());
  while (!Quit) {
    const int Woke = WaitForEvents({&Interrupt, &Instance.ShowRequested(), &Input, &Instance.QuitRequested()},
                                   Ticks.WaitMs(MonotonicMs()));
    if (Woke == 0) break;
    if (Woke == 1) Form.ShowRequested();
    if (Woke == 3) Form.miQuitClick();
    std::string Line;
    while (Commands && !Quit && Commands->Take(Line)) RunConsoleCommand(Line, Form, View);
    // The end of typed input ends the agent as "quit" does.
    if (Commands && !Quit && Commands->Ended()) Form.miQuitClick();
    if (Ticks.Due(MonotonicMs())) Form.TimerFired(TMainTimer::tmrStatus);
  }
  return 0;
}

int RunQuitRequest(const std::string& Instance, uint32_t WaitMs) {
  constexpr uint32_t kPollMs = 100;
  const uint64_t Deadline = MonotonicMs() + WaitMs;
  for (bool Asked = false;; Asked = true) {
    {
      // Whoever holds the instance is the running agent; once it is gone,
      // this probe holds it for a moment.
      TSingleInstance Probe(Instance);
      if (Probe.First()) return 0;
      if (Asked && MonotonicMs() >= Deadline) return 1;
      if (!Asked) Probe.RequestQuit();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

int RunDiagnosis(bool Json) {
  const std::vector<TCheck> Checks = Diagnose();
  std::cout << (Json ? DiagnosisJson(Checks) : DiagnosisReport(Checks)) << std::flush;
  return DiagnosisExitStatus(Checks);
}

}  // namespace ostrel
