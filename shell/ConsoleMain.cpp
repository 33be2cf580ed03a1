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
      while (std::getline(std::cin, Line)) Queue->Push(Line);
      Queue->Push("quit");  // the end of input ends the agent like "quit"
    }).detach();
  }
  TEvent& Ready() { return FQueue->Ready; }
  bool Take(std::string& Line) { return FQueue->Take(Line); }

private:
  struct TQueue {
    std::mutex Lock;
    std::deque<std::string> Lines;
    TEvent Ready{TEventReset::erAuto};
    void Push(const std::string& Line) {
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Lines.push_back(Line);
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
  };
  std::shared_ptr<TQueue> FQueue;
};

std::string Trimmed(const std::string& Text) {
  const auto First = Text.find_first_not_of(" \t\r");
  if (First == std::string::npos) return "";
  const auto Last = Text.find_last_not_of(" \t\r");
  std::string Word = Text.substr(First, Last - First + 1);
  for (char& C : Word)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Word;
}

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
  RegisterMeasurementFactory();
  {
    // Commands only when a person types them; started in the background,
    // the agent just runs.
    std::unique_ptr<TCommandReader> Commands;
    if (StdinIsTerminal()) Commands = std::make_unique<TCommandReader>();
    TEvent Never(TEventReset::erManual);
    TEvent& Input = Commands ? Commands->Ready() : Never;

    bool Quit = false;
    // The answer to "new": the next typed line; Ctrl-C answers no.
    auto Ask = [&] {
      std::string Line;
      while (Commands && !Commands->Take(Line))
        if (WaitForEvents({&Interrupt, &Input}, kWaitInfinite) == 0) return false;
      const std::string Word = Trimmed(Line);
      return Word == "y" || Word == "yes" || Word == "j" || Word == "ja";
    };
    TConsoleView View(std::cout, Ask, [&] { Quit = true; });
    TMainFormServices Services;
    Services.PublishStatus = [&](const TInstanceStatus& Status) { Instance.PublishStatus(Status); };
    TfrmMain Form(View, Services);
    Form.FormCreate();
    View.PrintSummary();
    if (Commands) std::cout << UiText(TextConsoleCommands) << std::endl;

    TIntervalTicks Ticks(kStatusIntervalMs, MonotonicMs());
    while (!Quit) {
      const int Woke = WaitForEvents({&Interrupt, &Instance.ShowRequested(), &Input, &Instance.QuitRequested()},
                                     Ticks.WaitMs(MonotonicMs()));
      if (Woke == 0) break;
      if (Woke == 1) Form.ShowRequested();
      if (Woke == 3) Form.miQuitClick();
      std::string Line;
      while (Commands && !Quit && Commands->Take(Line)) {
        const std::string Word = Trimmed(Line);
        if (Word == "new" || Word == "neu") {
          const std::string Before = Form.Code();
          Form.btnNewCodeClick();
          // Shown once the server holds the new key, so that the code works
          // the moment it appears.
          if (Form.Code() != Before) View.PrintCode();
        } else if (Word == "on" || Word == "an" || Word == "off" || Word == "aus") {
          Form.tglEnabledClick(Word == "on" || Word == "an");
        } else if (Word == "code") {
          View.PrintSummary();
        } else if (Word == "quit" || Word == "q" || Word == "ende" || Word == "exit") {
          Form.miQuitClick();
        } else if (!Word.empty()) {
          std::cout << UiText(TextConsoleUnknown) << " " << UiText(TextConsoleCommands) << std::endl;
        }
      }
      if (Ticks.Due(MonotonicMs())) Form.TimerFired(TMainTimer::tmrStatus);
    }
  }
  UnregisterMeasurementFactory();
  return 0;
}

int RunQuitRequest() {
  constexpr auto kPoll = std::chrono::milliseconds(100);
  constexpr int kPolls = 100;
  for (int Poll = 0;; ++Poll) {
    {
      // Whoever holds the instance is the running agent; once it is gone,
      // this probe holds it for a moment.
      TSingleInstance Probe;
      if (Probe.First()) return 0;
      if (Poll == kPolls) return 1;
      if (Poll == 0) Probe.RequestQuit();
    }
    std::this_thread::sleep_for(kPoll);
  }
}

int RunDiagnosis(bool Json) {
  const std::vector<TCheck> Checks = Diagnose();
  std::cout << (Json ? DiagnosisJson(Checks) : DiagnosisReport(Checks)) << std::flush;
  return DiagnosisExitStatus(Checks);
}

}  // namespace ostrel
