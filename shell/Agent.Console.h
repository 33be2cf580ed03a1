#pragma once
// The main window as lines of text, for the agent in a terminal: the pairing
// summary on request (the first one followed by the ICMP note, where the
// window shows it), then every change of the status, the addresses, the port
// note and the last request as it happens. The rules are the window's
// own (TfrmMain); this view only prints what they show.
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Platform.Instance.h"
#include "shell/MainForm.h"

namespace ostrel {

class TConsoleView final : public IMainView {
public:
  // Ask answers the confirmation (true for yes) after the question has been
  // printed; Close is called when the form closes for good.
  TConsoleView(std::ostream& Out, std::function<bool()> Ask, std::function<void()> Close);

  // Product, code, name on the network, addresses, port note, status. Changes
  // are printed only from the first summary on.
  void PrintSummary();
  // "Pairing: XXXX-XXXX-XXXX".
  void PrintCode();
  // The commands a person can type.
  void PrintCommands();
  // The answer to a line that is no command: that, and the commands.
  void PrintUnknownCommand();

  void SetText(TMainControl Control, const std::string& Text) override;
  void SetHint(TMainControl, const std::string&) override {}
  void SetVisible(TMainControl Control, bool Visible) override;
  void SetChecked(TMainControl, bool) override {}
  void SetStatusDot(TStatusKind) override {}
  void SetAccessible(TMainControl, const TAccessible&) override {}
  void SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) override;
  void SetCopyCaption(TCopyButton, const std::string&, const std::string&) override {}
  void UpdateLayout() override { FOut.flush(); }
  void SetTrayTooltip(const std::string&) override {}
  void SetTrayIconVisible(bool) override {}
  void SetWaitCursor(bool) override {}
  bool Confirm(const TQuestion& Question) override;
  void CopyToClipboard(const std::string&) override {}
  void ReportError(const std::string& Message) override;
  void ShowWindow() override { PrintSummary(); }
  void HideWindow() override {}
  void CloseWindow() override { FClose(); }
  void StartTimer(TMainTimer, uint32_t) override {}
  void StopTimer(TMainTimer) override {}

private:
  std::string AddressLines() const;
  const std::string& Text(TMainControl Control) const;

  std::ostream& FOut;
  const std::function<bool()> FAsk;
  const std::function<void()> FClose;
  std::map<TMainControl, std::string> FTexts;
  std::vector<TAddressRow> FRows;
  std::string FNoRows;
  bool FPortNote = false;
  bool FIcmpNote = false;
  bool FPrinting = false;
};

// The terminal agent's status timer, which it keeps itself: a tick is due
// every IntervalMs by the clock, however often the agent wakes for typed
// commands or show requests in between.
class TIntervalTicks {
public:
  TIntervalTicks(uint32_t IntervalMs, uint64_t NowMs) : FInterval(IntervalMs), FNext(NowMs + IntervalMs) {}
  // How long the agent may wait for input before the next tick is due.
  uint32_t WaitMs(uint64_t NowMs) const { return NowMs >= FNext ? 0 : static_cast<uint32_t>(FNext - NowMs); }
  // True when a tick is due at NowMs; the next one is then due an interval
  // later. Ticks missed while the agent was held up (a question waiting for
  // its answer) are not made up.
  bool Due(uint64_t NowMs) {
    if (NowMs < FNext) return false;
    FNext += FInterval;
    if (FNext <= NowMs) FNext = NowMs + FInterval;
    return true;
  }

private:
  uint32_t FInterval;
  uint64_t FNext;
};

// One line typed into the terminal agent, as the window's action of that
// name, in English or German: "new"/"neu" (a new code after the question; it
// is printed once the server holds the new key), "on"/"an", "off"/"aus",
// "code" (the summary again), "quit"/"q"/"exit"/"ende". Letter case and
// blanks around the word do not matter; an empty line does nothing; any other
// line is answered with the commands.
void RunConsoleCommand(const std::string& Line, TfrmMain& Form, TConsoleView& View);

// The typed answer to the question before a new code: yes for "y", "yes", "j"
// or "ja" in any letter case; anything else is no (the default).
bool IsConsoleYes(const std::string& Line);

// The whole terminal agent: hands over to a running agent, or runs until
// Ctrl-C, SIGTERM, "quit", the end of typed input or a quit request. The exit
// status.
int RunConsoleAgent();

// The quit switch: asks the running agent of this user to end as its "Quit"
// does, and waits until it has, at most WaitMs (10 seconds for the agent;
// tests choose an instance name and a wait of their own). The exit status: 0
// when no agent runs any more, 1 when one still does.
int RunQuitRequest(const std::string& Instance = kInstanceName, uint32_t WaitMs = 10000);

// The diagnosis switch: runs the checks and prints the report (with Json, one
// JSON object per check) on standard output. The exit status: 1 when
// something blocks pairing, else 0.
int RunDiagnosis(bool Json);

}  // namespace ostrel
