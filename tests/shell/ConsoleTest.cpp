// The agent in a terminal: the window's rules (TfrmMain) with the terminal's
// view, the real server on ports of the test's own and the real per-user
// store, a fake address list and a DNS-SD service that records. What a person
// types goes through the same dispatch as in the running agent.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Agent.Identity.h"
#include "platform/Platform.Event.h"
#include "platform/Platform.Instance.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Strings.h"
#include "shell/Agent.Console.h"
#include "shell/MainForm.h"
#include "tests/shell/FormFixtures.h"

namespace ostrel {
namespace {

class Console : public ::testing::Test {
protected:
  std::ostringstream Out;
  std::deque<std::string> Typed;  // the lines a person types next
  bool Closed = false;
  // The answer to the question is the next typed line; none left is the end
  // of input.
  TConsoleView View{Out,
                    [this] {
                      if (Typed.empty()) return false;
                      const std::string Line = Typed.front();
                      Typed.pop_front();
                      return IsConsoleYes(Line);
                    },
                    [this] { Closed = true; }};
  TRecordingDnsSd DnsSd;
  std::vector<TLocalAddress> Addresses{Address("192.168.1.20", "eth0")};
  const uint16_t Port = TestBasePort();
  bool IcmpAllowed = true;
  std::unique_ptr<TfrmMain> Form;

  TMainFormServices Services() {
    TMainFormServices Services;
    Services.Server.FirstPort = Port;
    Services.LocalAddresses = [this] { return Addresses; };
    Services.DnsSd = &DnsSd;
    Services.IcmpAllowed = [this] { return IcmpAllowed; };
    return Services;
  }

  // The agent as it starts in a terminal: the form, then the first summary.
  void Start() {
    Form = std::make_unique<TfrmMain>(View, Services());
    Form->FormCreate();
    View.PrintSummary();
  }

  // Types Lines as the running agent takes them, a question's answer
  // included; what it printed meanwhile.
  std::string Type(const std::vector<std::string>& Lines) {
    Out.str("");
    Typed.assign(Lines.begin(), Lines.end());
    while (!Typed.empty() && !Closed) {
      const std::string Line = Typed.front();
      Typed.pop_front();
      RunConsoleCommand(Line, *Form, View);
    }
    return Out.str();
  }

  std::string StatusLine(const std::string& Status) { return UiText(TextConsoleStatus, Status) + "\n"; }
  std::string CodeLine() { return UiText(TextPairing) + ": " + FormatCode(Form->Code()) + "\n"; }
};

// Every command in English and German, in any letter case and with blanks
// around it; the question's answers, with no as the default and at the end of
// input; lines that are no command.
TEST_F(Console, TypedCommandsInBothLanguages) {
  Start();
  const std::string Question = UiText(TextConfirmNewCode) + " " + UiText(TextConsoleYesNo) + " ";
  const std::string Off = StatusLine(UiText(TextStatusOff)), Ready = StatusLine(UiText(TextStatusReady));
  const std::string Unknown = UiText(TextConsoleUnknown) + " " + UiText(TextConsoleCommands) + "\n";
  const std::string Summary = UiText(TextProductName) + "\n";
  struct TCase {
    std::vector<std::string> Typed;
    bool On;                           // the agent is switched on afterwards
    bool NewCode;                      // a new code was made (and printed)
    bool Quit;                         // the agent ends
    std::vector<std::string> Printed;  // in this order; nothing at all when empty
    bool Code = false;                 // the code is printed without being new
  };
  const TCase Cases[] = {
      {{"aus"}, false, false, false, {Off}},
      {{"an"}, true, false, false, {Ready}},
      {{"OFF"}, false, false, false, {Off}},
      {{"  On\t"}, true, false, false, {Ready}},
      {{"on"}, true, false, false, {}},  // already on: no change to tell
      {{"neu", "nein"}, true, false, false, {Question}},
      {{"new", ""}, true, false, false, {Question}},
      {{"neu"}, true, false, false, {Question}},  // the end of input answers no
      {{"neu", "j"}, true, true, false, {Question}},
      {{"NEU", "Ja"}, true, true, false, {Question}},
      {{"new", "yes"}, true, true, false, {Question}},
      {{"New", " Y "}, true, true, false, {Question}},
      {{"new", "jein"}, true, false, false, {Question}},
      {{"code"}, true, false, false, {Summary, Ready}, true},
      {{"aus", "neu", "ja"}, false, true, false, {Off, Question}},  // switched off, nothing restarts
      {{"an"}, true, false, false, {Ready}},
      {{""}, true, false, false, {}},
      {{"   "}, true, false, false, {}},
      {{"xyz"}, true, false, false, {Unknown}},
      {{"hilfe", "neu", "nein"}, true, false, false, {Unknown, Question}},
      {{"quit"}, true, false, true, {}},
      {{"Ende"}, true, false, true, {}},
      {{"q"}, true, false, true, {}},
      {{"exit", "aus"}, true, false, true, {}},  // nothing after the end
  };
  for (const TCase& Case : Cases) {
    std::string Shown;
    for (const std::string& Line : Case.Typed) Shown += "[" + Line + "] ";
    SCOPED_TRACE(Shown);
    Closed = false;
    const std::string Before = Form->Code();
    const std::string Printed = Type(Case.Typed);
    EXPECT_EQ(Form->Server().Running(), Case.On);
    EXPECT_EQ(Form->Code() != Before, Case.NewCode);
    EXPECT_EQ(Closed, Case.Quit);
    if (Case.Printed.empty()) {
      EXPECT_EQ(Printed, "");
    }
    std::size_t At = 0;
    for (const std::string& Text : Case.Printed) {
      At = Printed.find(Text, At);
      ASSERT_NE(At, std::string::npos) << "no " << Text << " in order in:\n" << Printed;
      At += Text.size();
    }
    // A new code is printed once the agent holds it; no other code is.
    EXPECT_EQ(Printed.find(CodeLine()) != std::string::npos, Case.NewCode || Case.Code) << Printed;
  }
}

// The summary as the README shows it, with the port the agent got; the
// address rows change with the addresses and the switch.
TEST_F(Console, SummaryShowsTheAddressesWithTheirPort) {
  Addresses = {Address("192.168.1.20", "eth0"), Address("10.0.0.5", "wlan0")};
  Start();
  const std::string At = ":" + std::to_string(Form->Server().Port()) + "  ";
  EXPECT_EQ(Out.str(), UiText(TextProductName) + "\n" + CodeLine() + UiText(TextNetworkName) + ": " +
                           ComputerName() + "\n" + UiText(TextAddress) + ":\n" + "  192.168.1.20" + At +
                           "eth0\n" + "  10.0.0.5" + At + "wlan0\n" + StatusLine(UiText(TextStatusReady)));

  const std::string Rows = UiText(TextAddress) + ":\n";
  EXPECT_EQ(Type({"aus"}), Rows + "  \xE2\x80\x93\n" + StatusLine(UiText(TextStatusOff)));
  Addresses.clear();
  EXPECT_EQ(Type({"an"}), Rows + "  " + UiText(TextNoIpv4Address) + "\n" + StatusLine(UiText(TextStatusReady)));
  Addresses = {Address("192.168.1.20", "eth0")};
  EXPECT_EQ(Type({"code"}), UiText(TextProductName) + "\n" + CodeLine() + UiText(TextNetworkName) + ": " +
                                ComputerName() + "\n" + Rows + "  " + UiText(TextNoIpv4Address) + "\n" +
                                StatusLine(UiText(TextStatusReady)));
}

TEST_F(Console, TellsOnceAfterItsFirstSummaryThatIcmpIsRefused) {
  for (const bool Allowed : {false, true}) {
    SCOPED_TRACE(Allowed);
    IcmpAllowed = Allowed;
    std::ostringstream Text;
    TConsoleView Terminal(Text, [] { return false; }, [] {});
    {
      TfrmMain TerminalForm(Terminal, Services());
      TerminalForm.FormCreate();
      Terminal.PrintSummary();
      RunConsoleCommand("code", TerminalForm, Terminal);
    }
    const std::string Note = UiText(TextIcmpNotAllowed), Status = StatusLine(UiText(TextStatusReady));
    if (Allowed) {
      EXPECT_EQ(Text.str().find(Note), std::string::npos);
    } else {
      EXPECT_EQ(Text.str().find(Status + Note + "\n"), Text.str().find(Status)) << Text.str();
      EXPECT_EQ(Text.str().find(Note), Text.str().rfind(Note)) << Text.str();
    }
  }
}

// --quit under an instance name of the test's own: with no agent it is done
// at once; an agent that ends when asked ends it with 0; one that does not
// end leaves it with 1 once its wait is over.
TEST(ConsoleQuit, EndsTheRunningAgentOrSaysItStillRuns) {
  const std::string Name = "OstrelTest." + std::to_string(std::random_device()());
  EXPECT_EQ(RunQuitRequest(Name, 10000), 0);
  {
    TSingleInstance Stubborn(Name);
    ASSERT_TRUE(Stubborn.First());
    EXPECT_EQ(RunQuitRequest(Name, 300), 1);
    EXPECT_EQ(WaitForEvents({&Stubborn.QuitRequested()}, 0), 0) << "it was not asked";
  }
  auto Agent = std::make_unique<TSingleInstance>(Name);
  ASSERT_TRUE(Agent->First());
  std::thread Quitting([&] {
    // As the agent does: it ends once it is asked to (or the test gives up).
    WaitForEvents({&Agent->QuitRequested()}, 30000);
    Agent.reset();
  });
  EXPECT_EQ(RunQuitRequest(Name, 30000), 0);
  Quitting.join();
}

TEST(ConsoleTicks, StatusTicksFollowTheClockNotTheWakeUps) {
  TIntervalTicks Ticks(500, 1000);
  EXPECT_EQ(Ticks.WaitMs(1000), 500u);
  // Typed commands wake the agent often: no tick before the interval is up.
  int Fired = 0;
  for (uint64_t Now = 1000; Now < 1500; Now += 7) Fired += Ticks.Due(Now);
  EXPECT_EQ(Fired, 0);
  EXPECT_EQ(Ticks.WaitMs(1490), 10u);
  // A wake-up a little late still ticks once, and keeps the rhythm.
  EXPECT_TRUE(Ticks.Due(1503));
  EXPECT_FALSE(Ticks.Due(1503));
  EXPECT_EQ(Ticks.WaitMs(1503), 497u);
  // Ten seconds of steady wake-ups every 10 ms: twenty ticks.
  Fired = 0;
  for (uint64_t Now = 1510; Now < 11510; Now += 10) Fired += Ticks.Due(Now);
  EXPECT_EQ(Fired, 20);
  // Held up for a minute: one tick, no burst of the missed ones.
  EXPECT_TRUE(Ticks.Due(71510));
  EXPECT_FALSE(Ticks.Due(71600));
  EXPECT_EQ(Ticks.WaitMs(71600), 410u);
}

}  // namespace
}  // namespace ostrel
