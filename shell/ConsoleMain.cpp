// ostrel-agent in a terminal: one agent per user session, the pairing summary
// and the status as lines, the window's actions as typed commands, and a
// clean stop on Ctrl-C, SIGTERM or "quit".
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/Agent.Workers.h"
#include "platform/Platform.Console.h"
#include "platform/Platform.Instance.h"
#include "secure/Agent.Strings.h"
#include "shell/Agent.Console.h"

namespace ostrel {
namespace {

// Lines typed on standard input, read on a thread of their own so that the
// status keeps flowing while nobody types.
class TCommandReader {
public:
  TCommandReader() {
    std::thread([this] {
      std::string Line;
      while (std::getline(std::cin, Line)) Push(Line);
      Push("quit");  // the end of input ends the agent like "quit"
    }).detach();
  }
  TEvent& Ready() { return FReady; }
  bool Take(std::string& Line) {
    std::lock_guard<std::mutex> Lock(FLock);
    if (FLines.empty()) return false;
    Line = FLines.front();
    FLines.pop_front();
    return true;
  }

private:
  void Push(const std::string& Line) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      FLines.push_back(Line);
    }
    FReady.Set();
  }
  std::mutex FLock;
  std::deque<std::string> FLines;
  TEvent FReady{TEventReset::erAuto};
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

int Run() {
  TSingleInstance Instance;
  if (!Instance.First()) {
    Instance.RequestShow();
    std::cout << UiText(TextConsoleAlreadyRunning) << std::endl;
    return 0;
  }
  TEvent Interrupt(TEventReset::erManual);
  RouteInterruptsTo(Interrupt);
  RegisterMeasurementFactory();
  int Status = 0;
  try {
    TConsoleAgent Agent(std::cout);
    Agent.PrintSummary();

    // Commands only when a person types them; started in the background,
    // the agent just runs.
    std::unique_ptr<TCommandReader> Commands;
    TEvent Never(TEventReset::erManual);
    if (StdinIsTerminal()) {
      Commands = std::make_unique<TCommandReader>();
      std::cout << UiText(TextConsoleCommands) << std::endl;
    }
    bool Confirming = false;
    for (bool Quit = false; !Quit;) {
      TEvent& Input = Commands ? Commands->Ready() : Never;
      const int Woke = WaitForEvents({&Interrupt, &Instance.ShowRequested(), &Input}, 500);
      if (Woke == 0) break;
      if (Woke == 1) Agent.PrintSummary();
      std::string Line;
      while (Commands && !Quit && Commands->Take(Line)) {
        const std::string Word = Trimmed(Line);
        if (Confirming) {
          Confirming = false;
          if (Word == "y" || Word == "yes" || Word == "j" || Word == "ja") Agent.GenerateNewCode();
        } else if (Word == "new" || Word == "neu") {
          std::cout << UiText(TextConfirmNewCode) << " " << UiText(TextConsoleYesNo) << " "
                    << std::flush;
          Confirming = true;
        } else if (Word == "on" || Word == "an") {
          Agent.Enable(true);
        } else if (Word == "off" || Word == "aus") {
          Agent.Enable(false);
        } else if (Word == "code") {
          Agent.PrintSummary();
        } else if (Word == "quit" || Word == "q" || Word == "ende" || Word == "exit") {
          Quit = true;
        } else if (!Word.empty()) {
          std::cout << UiText(TextConsoleUnknown) << " " << UiText(TextConsoleCommands)
                    << std::endl;
        }
      }
      Agent.Tick();
    }
  } catch (const std::exception& E) {
    std::cerr << UiText(TextStatusError, E.what()) << std::endl;
    Status = 1;
  }
  UnregisterMeasurementFactory();
  return Status;
}

}  // namespace
}  // namespace ostrel

// "/minimized" (the autostart's switch) changes nothing in a terminal.
int main() { return ostrel::Run(); }
