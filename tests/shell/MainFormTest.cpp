// The window's rules through a recording view, with the real server on ports
// of the test's own, real TLS clients, the real per-user store (a private one
// for each test), a fake address list and a DNS-SD service that records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Agent.Client.h"
#include "core/Agent.Identity.h"
#include "platform/Platform.Clock.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"
#include "secure/Agent.Strings.h"
#include "shell/MainForm.Style.h"
#include "shell/MainForm.h"
#include "tests/shell/FormFixtures.h"
#include "tests/shell/RecordingView.h"
#include "tests/shell/UserState.h"

namespace ostrel {
namespace {

using C = TMainControl;

template <typename TCondition>
bool WaitUntil(TCondition Condition, uint32_t TimeoutMs = 5000) {
  const uint64_t Deadline = MonotonicMs() + TimeoutMs;
  while (!Condition()) {
    if (MonotonicMs() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class MainForm : public ::testing::Test {
protected:
  TRecordingView View;
  TRecordingDnsSd DnsSd;
  std::vector<TLocalAddress> Addresses{Address("192.168.1.20", "Ethernet"), Address("10.0.0.5", "WLAN")};
  const uint16_t Port = TestBasePort();
  // The listener thread's stack: 0, the system's default; a size no system
  // can give, and the server cannot start.
  std::size_t ListenerStack = 0;
  bool IcmpAllowed = true;
  int IcmpQueries = 0;
  std::unique_ptr<TfrmMain> Form;

  TMainFormServices Services() {
    TMainFormServices Services;
    Services.Server.FirstPort = Port;
    Services.Server.ListenerStackSize = [this] { return ListenerStack; };
    Services.LocalAddresses = [this] { return Addresses; };
    Services.DnsSd = &DnsSd;
    Services.IcmpAllowed = [this] {
      ++IcmpQueries;
      return IcmpAllowed;
    };
    return Services;
  }

  void Create() {
    Form = std::make_unique<TfrmMain>(View, Services());
    View.Form = Form.get();
    Form->FormCreate();
  }

  // The status timer's ticks until the status shows Text (a bound on the
  // wait, not a speed).
  bool TickUntilStatus(const std::string& Text) {
    return WaitUntil([&] {
      Form->TimerFired(TMainTimer::tmrStatus);
      return View.Text(C::lblStatus) == Text;
    });
  }

  // A client connected to the agent's port, before its handshake; null when
  // nobody listens.
  std::unique_ptr<TAgentClient> Pair(const std::string& Code) {
    if (!Form->Server().Running()) return nullptr;
    int Error = 0;
    TSocket Socket = TSocket::OpenTcp(TAddressFamily::afInet, Error);
    if (Socket.ConnectLoopback(Form->Server().Port()) != 0) return nullptr;
    return std::make_unique<TAgentClient>(std::move(Socket), DeriveKey(Code));
  }

  // True when a client with Code completes the handshake and gets its hello
  // answer.
  bool Pairs(const std::string& Code) {
    auto Client = Pair(Code);
    if (!Client || Client->Handshake(5000) != TTlsIo::tioOk) return false;
    Client->SendLine(R"({"id":"1","cmd":"hello"})");
    std::string Line;
    return Client->ReadLine(Line, 5000) == TAgentClient::TReadResult::rrLine &&
           Line.find("\"hello\"") != std::string::npos;
  }
};

TEST_F(MainForm, CreationStartsTheAgentAndShowsItsState) {
  Create();
  ASSERT_TRUE(Form->Created());
  EXPECT_TRUE(Form->Server().Running());
  EXPECT_EQ(Form->Server().Port(), Port);
  EXPECT_EQ(View.Text(C::frmMain), "Ostrel Agent");
  EXPECT_EQ(View.Text(C::lblTitle), "Ostrel Agent");
  EXPECT_EQ(View.Text(C::grpPairing), " " + UiText(TextPairing) + " ");
  EXPECT_EQ(View.Text(C::lblName), ComputerName());
  EXPECT_EQ(View.Text(C::lblCode), FormatCode(Form->Code()));
  std::string Stored;
  ASSERT_TRUE(LoadCode(Stored));
  EXPECT_EQ(Stored, Form->Code());

  EXPECT_TRUE(View.Checked[C::tglEnabled]);
  EXPECT_FALSE(View.Checked[C::chkAutostart]);
  EXPECT_FALSE(IsAutostartEnabled()) << "the echo of the initial tick writes nothing";
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusReady));
  EXPECT_EQ(View.Hints[C::lblStatus], UiText(TextStatusReady));
  EXPECT_EQ(View.Dot, TStatusKind::skReady);
  EXPECT_EQ(View.TrayTip, "Ostrel Agent \u2013 " + UiText(TextStatusReady));
  EXPECT_TRUE(View.TrayIcon);
  EXPECT_EQ(View.Timers[TMainTimer::tmrStatus], 500u);
  EXPECT_EQ(View.WaitCursors, 0);

  const std::string P = std::to_string(Port);
  const std::string Copy = UiText(TextCopy);
  EXPECT_EQ(View.Rows, (std::vector<TAddressRow>{
                           {"192.168.1.20:" + P, "Ethernet", Copy, UiText(TextCopyAddressName, "192.168.1.20:" + P)},
                           {"10.0.0.5:" + P, "WLAN", Copy, UiText(TextCopyAddressName, "10.0.0.5:" + P)}}));
  EXPECT_FALSE(View.IsVisible(C::lblPortNote));
  EXPECT_FALSE(View.IsVisible(C::lblIcmpNote));
  EXPECT_FALSE(View.IsVisible(C::lblLastRequest));
  EXPECT_EQ(DnsSd.Calls, std::vector<std::string>{"register " + P});
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_TRUE(Pairs(Form->Code()));
}

// What a screen reader is told beyond the captions, set before the first
// text so that no change goes unannounced.
TEST_F(MainForm, ScreenReadersGetNamesAndTheLiveTexts) {
  Create();
  EXPECT_EQ(View.Accessible[C::tglEnabled].Name, UiText(TextAgentEnabled));
  EXPECT_EQ(View.Accessible[C::grpPairing].Name, UiText(TextPairing));
  for (C Decoration : {C::imgIcon, C::shpStatus}) EXPECT_TRUE(View.Accessible[Decoration].Hidden);
  for (C Live : {C::lblStatus, C::lblPortNote, C::lblLastRequest}) EXPECT_TRUE(View.Accessible[Live].Live);
  for (const auto& [Control, A] : View.Accessible)
    EXPECT_EQ(A.Live, Control == C::lblStatus || Control == C::lblPortNote || Control == C::lblLastRequest);
  EXPECT_EQ(UiText(TextCopyAddressName, true), "Kopieren: %s");
  EXPECT_EQ(UiText(TextCopiedAddressName, false), "Copied: %s");
}

TEST_F(MainForm, StoredStateIsRestored) {
  SaveEnabled(false);
  SetAutostart(true);
  SaveCode("ABCDEFGHJKMN");
  Create();
  EXPECT_EQ(Form->Code(), "ABCDEFGHJKMN");
  EXPECT_EQ(View.Text(C::lblCode), "ABCD-EFGH-JKMN");
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_FALSE(View.Checked[C::tglEnabled]);
  EXPECT_TRUE(View.Checked[C::chkAutostart]);
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusOff));
  EXPECT_EQ(View.Dot, TStatusKind::skOff);
  // Switched off: a dash, though the PC has addresses; nothing announced.
  EXPECT_TRUE(View.Rows.empty());
  EXPECT_EQ(View.NoRows, "\u2013");
  EXPECT_TRUE(DnsSd.Calls.empty());
}

// A file where the data folder belongs: no code can be stored until Unblock.
class TBlockedCodeFolder {
public:
  TBlockedCodeFolder() {
    std::filesystem::remove_all(FFolder);
    std::ofstream(FFolder) << "not a folder";
  }
  ~TBlockedCodeFolder() { Unblock(); }
  void Unblock() {
    std::error_code Ignored;
    if (std::filesystem::is_regular_file(FFolder, Ignored)) std::filesystem::remove(FFolder, Ignored);
  }

private:
  const std::filesystem::path FFolder{[] {
    const std::string Folder = DataFolder();
    return std::u8string(Folder.begin(), Folder.end());
  }()};
};

TEST_F(MainForm, CodeThatCannotBeStoredIsReportedAndNeverCopied) {
  for (const bool Enabled : {false, true}) {
    SCOPED_TRACE(Enabled);
    SaveEnabled(Enabled);
    TBlockedCodeFolder Blocked;
    View = TRecordingView();
    Create();
    ASSERT_TRUE(Form->Created());
    EXPECT_TRUE(View.TrayIcon);
    EXPECT_TRUE(Form->Code().empty());
    EXPECT_EQ(View.Text(C::lblCode), "XXXX-XXXX-XXXX");
    // Reported once, whether the start met it or not; switched on, the
    // status shows it as a failed start.
    ASSERT_EQ(View.Errors.size(), 1u);
    const std::string Why = View.Errors.front();
    EXPECT_FALSE(Why.empty());
    EXPECT_EQ(View.Text(C::lblStatus), Enabled ? UiText(TextStatusError, Why) : UiText(TextStatusOff));
    EXPECT_FALSE(Form->Server().Running());

    // Nothing to copy: the reason again instead, from the window and the tray.
    View.Clipboard = "before";
    Form->btnCopyCodeClick(C::btnCopyCode);
    Form->btnCopyCodeClick(C::miCopyCode);
    EXPECT_EQ(View.Clipboard, "before");
    EXPECT_TRUE(View.CopyCaptions.empty());
    EXPECT_EQ(View.Errors, (std::vector<std::string>{Why, Why, Why}));

    // The next switch-on tries again.
    Blocked.Unblock();
    if (Enabled) Form->tglEnabledClick(false);
    Form->tglEnabledClick(true);
    ASSERT_EQ(Form->Code().size(), 12u);
    EXPECT_EQ(View.Text(C::lblCode), FormatCode(Form->Code()));
    EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusReady));
    EXPECT_TRUE(Pairs(Form->Code()));
    Form->btnCopyCodeClick(C::btnCopyCode);
    EXPECT_EQ(View.Clipboard, FormatCode(Form->Code()));
    Form.reset();
  }
}

TEST_F(MainForm, RowsThatCannotBeBuiltLeaveTheWindowWhole) {
  View.FailRows = true;
  Create();
  EXPECT_TRUE(Form->Created());
  EXPECT_TRUE(View.TrayIcon);
  EXPECT_EQ(View.Timers[TMainTimer::tmrStatus], 500u);
  EXPECT_FALSE(View.Errors.empty());
  EXPECT_TRUE(Form->Server().Running());
}

TEST_F(MainForm, UnreadableSwitchIsReportedAndLeavesTheAgentOff) {
  StoreUnreadableEnabled();
  Create();
  ASSERT_EQ(View.Errors.size(), 1u);
  EXPECT_TRUE(Form->Created());
  EXPECT_TRUE(View.TrayIcon);
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusOff));
  // Switching on stores a readable value again.
  Form->tglEnabledClick(true);
  EXPECT_TRUE(LoadEnabled());
  EXPECT_TRUE(Pairs(Form->Code()));
}

TEST_F(MainForm, ToggleStoresAndAppliesTheSwitch) {
  Create();
  const std::string P = std::to_string(Port);
  Form->tglEnabledClick(false);
  EXPECT_FALSE(LoadEnabled());
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusOff));
  EXPECT_EQ(View.Dot, TStatusKind::skOff);
  EXPECT_EQ(View.NoRows, "\u2013");
  EXPECT_FALSE(Pairs(Form->Code()));
  // Withdrawn before the listener closed, and announced again on start.
  EXPECT_EQ(DnsSd.Calls, (std::vector<std::string>{"register " + P, "withdraw"}));

  Form->tglEnabledClick(true);
  EXPECT_TRUE(LoadEnabled());
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusReady));
  EXPECT_EQ(View.Rows.size(), 2u);
  EXPECT_EQ(DnsSd.Calls.back(), "register " + P);
  EXPECT_TRUE(Pairs(Form->Code()));
}

// Switched on, but the server cannot start: the switch and the setting stay
// on, the status says why in red (the window, the tray), nothing is
// announced, no row offers an address, and the wait cursor is gone. Each way
// of trying again (the tray's item, the switch, a new code) starts it again
// and shows the outcome the same way; nothing is reported in a box, the
// status says it all. Once the cause is gone, the next try starts it.
TEST_F(MainForm, ServerThatCannotStartSaysWhyAndIsTriedAgain) {
  ListenerStack = std::size_t{1} << 62;
  Create();
  ASSERT_TRUE(Form->Created());
  const TAgentServer& Server = Form->Server();
  ASSERT_FALSE(Server.Running());
  ASSERT_FALSE(Server.LastError().empty());
  const std::string Status = UiText(TextStatusError, Server.LastError());
  auto ShowsTheFailure = [&](const char* After) {
    SCOPED_TRACE(After);
    EXPECT_EQ(View.Text(C::lblStatus), Status);
    EXPECT_EQ(View.Hints[C::lblStatus], Status);
    EXPECT_EQ(View.Dot, TStatusKind::skError);
    EXPECT_EQ(View.TrayTip, TrayTooltip(Status));
    EXPECT_TRUE(View.Checked[C::tglEnabled]);
    EXPECT_TRUE(LoadEnabled());
    EXPECT_TRUE(View.Rows.empty());
    EXPECT_EQ(View.NoRows, "\u2013");
    EXPECT_FALSE(View.IsVisible(C::lblPortNote));
    EXPECT_EQ(std::count(DnsSd.Calls.begin(), DnsSd.Calls.end(), "register " + std::to_string(Port)), 0);
    EXPECT_EQ(View.WaitCursors, 0);
    EXPECT_TRUE(View.Errors.empty());
    Form->pmTrayPopup();
    EXPECT_FALSE(View.Checked[C::miEnabled]) << "the tray's item follows the server";
    EXPECT_EQ(View.Text(C::miStatus), Status);
  };
  ShowsTheFailure("creation");
  EXPECT_EQ(Status.rfind(UiText(TextStatusError, ""), 0), 0u) << Status;

  struct TRetry {
    const char* Name;
    std::function<void()> Do;
  } const Retries[] = {
      {"the tray's item", [&] { Form->TrayMenuClick(C::miEnabled); }},
      {"the switch off and on",
       [&] {
         Form->tglEnabledClick(false);
         Form->tglEnabledClick(true);
       }},
      {"a new code",
       [&] {
         View.Answers = {true};
         Form->btnNewCodeClick();
       }},
  };
  for (const TRetry& Retry : Retries) {
    const int32_t Before = Server.ChangeCount();
    Retry.Do();
    EXPECT_GT(Server.ChangeCount(), Before) << Retry.Name << ": not tried again";
    ShowsTheFailure(Retry.Name);
  }

  ListenerStack = 0;
  Form->TrayMenuClick(C::miEnabled);
  ASSERT_TRUE(Server.Running());
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusReady));
  EXPECT_EQ(View.Dot, TStatusKind::skReady);
  EXPECT_EQ(View.Rows.size(), Addresses.size());
  EXPECT_EQ(DnsSd.Calls.back(), "register " + std::to_string(Server.Port()));
  EXPECT_EQ(View.WaitCursors, 0);
  EXPECT_TRUE(View.Errors.empty());
  EXPECT_TRUE(Pairs(Form->Code()));
}

TEST_F(MainForm, NoAddressWhileListeningShowsTheNote) {
  Addresses.clear();
  Create();
  EXPECT_TRUE(View.Rows.empty());
  EXPECT_EQ(View.NoRows, UiText(TextNoIpv4Address));
}

TEST_F(MainForm, PortNoteWhileTheFirstPortIsTaken) {
  TSocket Other = HoldPort(Port);
  Create();
  const uint16_t Used = Form->Server().Port();
  ASSERT_EQ(Used, Port + 1);
  EXPECT_TRUE(View.IsVisible(C::lblPortNote));
  EXPECT_EQ(View.Text(C::lblPortNote), UiText(TextPortInUse, static_cast<long long>(Used)));
  EXPECT_EQ(View.Rows.front().Address, "192.168.1.20:" + std::to_string(Used));
  EXPECT_EQ(DnsSd.Calls, std::vector<std::string>{"register " + std::to_string(Used)});

  // Off: no note. Back on after the port came free: the first port, no note.
  Form->tglEnabledClick(false);
  EXPECT_FALSE(View.IsVisible(C::lblPortNote));
  Other.Close();
  Form->tglEnabledClick(true);
  EXPECT_EQ(Form->Server().Port(), Port);
  EXPECT_FALSE(View.IsVisible(C::lblPortNote));
}

TEST_F(MainForm, IcmpNoteFromTheStartWhereTheSystemRefusesIcmp) {
  IcmpAllowed = false;
  Create();
  EXPECT_TRUE(View.IsVisible(C::lblIcmpNote));
  EXPECT_EQ(View.Text(C::lblIcmpNote), UiText(TextIcmpNotAllowed));
  // Asked once: switching the agent off and on neither asks again nor hides it.
  Form->tglEnabledClick(false);
  Form->tglEnabledClick(true);
  EXPECT_TRUE(TickUntilStatus(UiText(TextStatusReady)));
  EXPECT_TRUE(View.IsVisible(C::lblIcmpNote));
  EXPECT_EQ(IcmpQueries, 1);
}

TEST_F(MainForm, PollingFollowsClientsAndKeepsTheLastRequest) {
  Create();
  auto Client = Pair(Form->Code());
  ASSERT_TRUE(Client);
  ASSERT_EQ(Client->Handshake(5000), TTlsIo::tioOk);
  ASSERT_TRUE(TickUntilStatus(UiText(TextStatusConnected, 1LL)));
  EXPECT_EQ(View.Dot, TStatusKind::skConnected);
  EXPECT_EQ(View.Text(C::miStatus), UiText(TextStatusConnected, 1LL));
  EXPECT_EQ(View.TrayTip, "Ostrel Agent \u2013 " + UiText(TextStatusConnected, 1LL));

  // An unchanged server causes no refresh.
  const int Layouts = View.Layouts;
  Form->TimerFired(TMainTimer::tmrStatus);
  EXPECT_EQ(View.Layouts, Layouts);

  Client->SendLine(R"({"id":"7","cmd":"arp","network":"192.0.2.0/24x"})");
  std::string Line;
  ASSERT_EQ(Client->ReadLine(Line, 5000), TAgentClient::TReadResult::rrLine);
  ASSERT_TRUE(WaitUntil([&] {
    Form->TimerFired(TMainTimer::tmrStatus);
    return View.IsVisible(C::lblLastRequest);
  }));
  EXPECT_EQ(View.Text(C::lblLastRequest), UiText(TextLastRequest, "192.0.2.0/24x"));

  Client->Close();
  Client.reset();
  ASSERT_TRUE(TickUntilStatus(UiText(TextStatusReady)));
  EXPECT_EQ(View.Dot, TStatusKind::skReady);
  EXPECT_TRUE(View.IsVisible(C::lblLastRequest)) << "never hidden again";
  Form->tglEnabledClick(false);
  EXPECT_TRUE(View.IsVisible(C::lblLastRequest));
}

TEST_F(MainForm, AddressesAreExaminedEveryTenthTick) {
  Create();
  const int Builds = View.RowBuilds;
  for (int I = 0; I < kAddressTicks; ++I) Form->TimerFired(TMainTimer::tmrStatus);
  EXPECT_EQ(View.RowBuilds, Builds) << "an unchanged list is not rebuilt";

  Addresses.push_back(Address("172.16.0.9", "VPN"));
  for (int I = 0; I < kAddressTicks - 1; ++I) Form->TimerFired(TMainTimer::tmrStatus);
  EXPECT_EQ(View.RowBuilds, Builds);
  Form->TimerFired(TMainTimer::tmrStatus);
  EXPECT_EQ(View.RowBuilds, Builds + 1);
  ASSERT_EQ(View.Rows.size(), 3u);
  const std::string Vpn = "172.16.0.9:" + std::to_string(Port);
  EXPECT_EQ(View.Rows[2], (TAddressRow{Vpn, "VPN", UiText(TextCopy), UiText(TextCopyAddressName, Vpn)}));

  Addresses.erase(Addresses.begin());
  for (int I = 0; I < kAddressTicks; ++I) Form->TimerFired(TMainTimer::tmrStatus);
  ASSERT_EQ(View.Rows.size(), 2u);
  EXPECT_EQ(View.Rows[0].InterfaceName, "WLAN");
}

TEST_F(MainForm, CopyFeedbackOnOneButtonAtATime) {
  Create();
  const std::string Copied = UiText(TextCopied) + " \u2713";
  Form->btnCopyCodeClick(C::btnCopyCode);
  EXPECT_EQ(View.Clipboard, FormatCode(Form->Code()));
  EXPECT_EQ(View.Clipboard.size(), 14u);
  EXPECT_EQ(View.CopyCaptions[-1], Copied);
  EXPECT_EQ(View.Timers[TMainTimer::tmrCopy], 1200u);

  EXPECT_EQ(View.CopyNames[-1], "") << "the pairing group says what its button copies";

  // A second button takes the feedback; the first has its caption back. A
  // row's button is named with its address, also while it says "Copied".
  Form->AddressCopyClick(1);
  const std::string Address = "10.0.0.5:" + std::to_string(Port);
  EXPECT_EQ(View.Clipboard, Address);
  EXPECT_EQ(View.CopyCaptions[-1], UiText(TextCopy));
  EXPECT_EQ(View.CopyCaptions[1], Copied);
  EXPECT_EQ(View.CopyNames[1], UiText(TextCopiedAddressName, Address));
  Form->TimerFired(TMainTimer::tmrCopy);
  EXPECT_EQ(View.CopyCaptions[1], UiText(TextCopy));
  EXPECT_EQ(View.CopyNames[1], UiText(TextCopyAddressName, Address));
  EXPECT_EQ(View.Timers.count(TMainTimer::tmrCopy), 0u);

  // The tray's item copies the same text and changes no caption.
  View.Clipboard.clear();
  View.Log.clear();
  Form->TrayMenuClick(C::miCopyCode);
  EXPECT_EQ(View.Clipboard, FormatCode(Form->Code()));
  EXPECT_TRUE(View.Log.empty());
  EXPECT_EQ(View.Timers.count(TMainTimer::tmrCopy), 0u);
}

TEST_F(MainForm, RowsRebuiltDuringAFeedbackAreNotTouchedAfterwards) {
  Create();
  Form->AddressCopyClick(0);
  View.Log.clear();
  Form->tglEnabledClick(false);  // the rows go
  Form->TimerFired(TMainTimer::tmrCopy);
  for (const std::string& Entry : View.Log) EXPECT_EQ(Entry.rfind("caption", 0), std::string::npos) << Entry;

  // The code's button keeps its feedback through a rebuild.
  Form->tglEnabledClick(true);
  Form->btnCopyCodeClick(C::btnCopyCode);
  Form->tglEnabledClick(false);
  Form->TimerFired(TMainTimer::tmrCopy);
  EXPECT_EQ(View.CopyCaptions[-1], UiText(TextCopy));
}

TEST_F(MainForm, NewCodeAnsweredNoChangesNothing) {
  Create();
  const std::string Code = Form->Code();
  auto Client = Pair(Code);
  ASSERT_TRUE(Client);
  ASSERT_EQ(Client->Handshake(5000), TTlsIo::tioOk);
  const std::size_t Announcements = DnsSd.Calls.size();
  Form->btnNewCodeClick();
  // The question in the user's language; its title and buttons are German
  // in both.
  ASSERT_EQ(View.Questions.size(), 1u);
  EXPECT_EQ(View.Questions[0].Text, UiText(TextConfirmNewCode));
  EXPECT_EQ(View.Questions[0].Title, "Best\u00e4tigen");
  EXPECT_EQ(View.Questions[0].Yes, "&Ja");
  EXPECT_EQ(View.Questions[0].No, "&Nein");
  EXPECT_EQ(Form->Code(), Code);
  EXPECT_EQ(View.Text(C::lblCode), FormatCode(Code));
  EXPECT_EQ(DnsSd.Calls.size(), Announcements);
  Client->SendLine(R"({"id":"1","cmd":"hello"})");
  std::string Line;
  EXPECT_EQ(Client->ReadLine(Line, 5000), TAgentClient::TReadResult::rrLine) << "still connected";
}

TEST_F(MainForm, NewCodeAnsweredYesRestartsWithTheNewKey) {
  Create();
  const std::string Old = Form->Code();
  auto Client = Pair(Old);
  ASSERT_TRUE(Client);
  ASSERT_EQ(Client->Handshake(5000), TTlsIo::tioOk);
  ASSERT_TRUE(TickUntilStatus(UiText(TextStatusConnected, 1LL)));
  DnsSd.Calls.clear();

  View.Answers = {true};
  Form->btnNewCodeClick();
  const std::string New = Form->Code();
  EXPECT_NE(New, Old);
  EXPECT_EQ(View.Text(C::lblCode), FormatCode(New));
  std::string Stored;
  ASSERT_TRUE(LoadCode(Stored));
  EXPECT_EQ(Stored, New);
  // The paired device was dropped at once; the status is back to ready.
  std::string Line;
  EXPECT_EQ(Client->ReadLine(Line, 5000), TAgentClient::TReadResult::rrClosed);
  EXPECT_EQ(View.Text(C::lblStatus), UiText(TextStatusReady));
  EXPECT_EQ(DnsSd.Calls, (std::vector<std::string>{"withdraw", "register " + std::to_string(Port)}));
  EXPECT_FALSE(Pairs(Old));
  EXPECT_TRUE(Pairs(New));
  EXPECT_EQ(View.WaitCursors, 0);
}

TEST_F(MainForm, NewCodeWhileOffStartsNothing) {
  SaveEnabled(false);
  Create();
  const std::string Old = Form->Code();
  View.Answers = {true};
  Form->btnNewCodeClick();
  EXPECT_NE(Form->Code(), Old);
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_TRUE(DnsSd.Calls.empty());
  Form->tglEnabledClick(true);
  EXPECT_TRUE(Pairs(Form->Code()));
}

TEST_F(MainForm, TrayMenuFollowsTheServer) {
  Create();
  Form->pmTrayPopup();
  EXPECT_TRUE(View.Checked[C::miEnabled]);
  EXPECT_EQ(View.Text(C::miStatus), UiText(TextStatusReady));
  EXPECT_EQ(View.Text(C::miCopyCode), UiText(TextCopyCode));
  EXPECT_EQ(View.Text(C::miShow), UiText(TextShowWindow));
  EXPECT_EQ(View.Text(C::miQuit), UiText(TextQuit));

  Form->TrayMenuClick(C::miEnabled);
  EXPECT_FALSE(Form->Server().Running());
  EXPECT_FALSE(LoadEnabled());
  EXPECT_FALSE(View.Checked[C::tglEnabled]);
  Form->pmTrayPopup();
  EXPECT_FALSE(View.Checked[C::miEnabled]);
  EXPECT_EQ(View.Text(C::miStatus), UiText(TextStatusOff));

  Form->TrayMenuClick(C::miEnabled);
  EXPECT_TRUE(Form->Server().Running());
  EXPECT_TRUE(LoadEnabled());
}

TEST_F(MainForm, CloseHidesQuitCloses) {
  Create();
  Form->miShowClick();
  EXPECT_TRUE(View.Shown);
  EXPECT_FALSE(Form->FormCloseQuery());
  EXPECT_FALSE(View.Shown);
  EXPECT_TRUE(Form->Server().Running()) << "the agent keeps serving from the tray";
  Form->TrayIconClick();
  EXPECT_TRUE(View.Shown);
  Form->ShowRequested();
  EXPECT_EQ(View.Log.back(), "show");
  Form->FormCloseQuery();
  Form->TrayMenuClick(C::miShow);
  EXPECT_TRUE(View.Shown);

  Form->TrayMenuClick(C::miQuit);
  EXPECT_TRUE(View.Closed);
  EXPECT_TRUE(Form->FormCloseQuery());
  Form.reset();
  EXPECT_FALSE(View.TrayIcon);
  EXPECT_TRUE(View.Timers.empty());
  EXPECT_EQ(DnsSd.Calls.back(), "withdraw");
}

// The end of the logon session closes the window without hiding it first;
// an end that another program cancelled leaves the close box hiding again.
TEST_F(MainForm, EndOfSessionClosesUnlessCancelled) {
  struct TCase {
    bool Cancelled;
    bool Closes;
  } const Cases[] = {{false, true}, {true, false}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Cancelled);
    View = TRecordingView();
    Create();
    Form->miShowClick();
    Form->SessionEnding();
    if (Case.Cancelled) Form->SessionContinues();
    EXPECT_EQ(Form->FormCloseQuery(), Case.Closes);
    EXPECT_EQ(View.Shown, Case.Closes);
    Form.reset();
  }
}

TEST_F(MainForm, AutostartFollowsTheCheckBoxOnly) {
  Create();
  Form->chkAutostartClick(true);
  EXPECT_TRUE(IsAutostartEnabled());
  Form->chkAutostartClick(false);
  EXPECT_FALSE(IsAutostartEnabled());
}

TEST_F(MainForm, HandlersDoNothingBeforeCreation) {
  TMainFormServices Services;
  Services.Server.FirstPort = Port;
  Services.DnsSd = &DnsSd;
  TfrmMain Early(View, Services);
  Early.chkAutostartClick(true);
  EXPECT_FALSE(IsAutostartEnabled());
}

// The window's own colours on a light palette; the palette's where the user
// chose a dark one; only the scheme's with high contrast, where the switch
// stays visible both ways and every text is in a colour of the scheme.
TEST(MainFormColors, OwnOnLightPaletteSystemsElsewhere) {
  const TSystemColors Light{};
  const TSystemColors Dark{0x202020, 0xF0F0F0, 0x9A9A9A, 0x3DAEE9, 0x000000, false};
  const TSystemColors HighContrast{0x000000, 0xFFFFFF, 0x3FF23F, 0x1AEBFF, 0x000000, true};
  EXPECT_TRUE(OwnColorsApply(Light));
  EXPECT_FALSE(OwnColorsApply(Dark));
  EXPECT_FALSE(OwnColorsApply(HighContrast));
  EXPECT_FALSE(OwnColorsApply({0xFFFFFF, 0x000000, 0x808080, 0x000080, 0xFFFFFF, true})) << "high contrast white";

  const TMainColors L = MainColors(Light);
  EXPECT_EQ(L.DotColor(TStatusKind::skOff), kDotOff);
  EXPECT_EQ(L.DotColor(TStatusKind::skError), kDotError);
  EXPECT_EQ(L.DotColor(TStatusKind::skReady), kDotReady);
  EXPECT_EQ(L.DotColor(TStatusKind::skConnected), kDotConnected);
  EXPECT_EQ(L.ToggleOn.Track, kToggleOn);
  EXPECT_EQ(L.ToggleOn.Thumb, kToggleThumb);
  EXPECT_EQ(L.ToggleOff.Track, Light.Window);
  EXPECT_EQ(L.ToggleOff.Thumb, Light.GrayText);
  EXPECT_EQ(L.Note, kPortNoteColor);

  const TMainColors D = MainColors(Dark);
  EXPECT_EQ(D.Text, Dark.WindowText);
  EXPECT_EQ(D.Ground, Dark.Window);
  EXPECT_EQ(D.ToggleOn.Track, Dark.Highlight);
  EXPECT_EQ(D.ToggleOff.Track, Dark.Window);

  const TMainColors H = MainColors(HighContrast);
  const TRgb Scheme[] = {HighContrast.Window, HighContrast.WindowText, HighContrast.GrayText, HighContrast.Highlight,
                         HighContrast.HighlightText};
  auto InScheme = [&](TRgb Color) { return std::find(std::begin(Scheme), std::end(Scheme), Color) != std::end(Scheme); };
  for (TRgb Color : {H.Ground, H.Text, H.GreyText, H.Note, H.ToggleOn.Track, H.ToggleOn.Frame, H.ToggleOn.Thumb,
                     H.ToggleOn.Focus, H.ToggleOff.Track, H.ToggleOff.Frame, H.ToggleOff.Thumb, H.ToggleOff.Focus})
    EXPECT_TRUE(InScheme(Color)) << std::hex << Color;
  for (TRgb Color : H.Dot) EXPECT_TRUE(InScheme(Color)) << std::hex << Color;
  // Texts on the ground in the text's colour (grey is the scheme's colour of
  // disabled things); the switch's frame and thumb stand out from the
  // ground when off, its thumb from its track when on.
  EXPECT_EQ(H.GreyText, HighContrast.WindowText);
  EXPECT_EQ(H.Note, HighContrast.WindowText);
  EXPECT_NE(H.ToggleOff.Frame, H.ToggleOff.Track);
  EXPECT_NE(H.ToggleOn.Thumb, H.ToggleOn.Track);
  EXPECT_NE(H.ToggleOn.Track, H.Ground);
}

// The tray menu as every view renders it: the status (greyed, information
// only), a line, "Copy code", "Agent enabled" (with its tick), "Show window"
// (the default, in bold), a line, "Quit".
TEST(MainFormTray, MenuInItsOrder) {
  std::vector<std::string> Items;
  for (const TMenuItemStyle& Item : TrayMenu()) {
    std::string Line = Item.Separator ? "-" : std::to_string(static_cast<int>(Item.Item));
    if (!Item.Enabled) Line += " grey";
    if (Item.Checkable) Line += " tick";
    if (Item.Default) Line += " default";
    Items.push_back(Line);
  }
  auto N = [](C Item) { return std::to_string(static_cast<int>(Item)); };
  EXPECT_EQ(Items, (std::vector<std::string>{N(C::miStatus) + " grey", "-", N(C::miCopyCode), N(C::miEnabled) + " tick",
                                             N(C::miShow) + " default", "-", N(C::miQuit)}));
}

TEST(MainFormTray, TooltipIsCutAt127Characters) {
  const std::string Prefix = "Ostrel Agent \u2013 ";  // 15 characters
  struct TCase {
    std::string Status;
    std::string Tip;
  } const Cases[] = {
      {"ready", Prefix + "ready"},
      {std::string(112, 'x'), Prefix + std::string(112, 'x')},
      {std::string(113, 'x'), Prefix + std::string(112, 'x')},
      // Umlauts are one character each, however many bytes they take.
      {std::string(111, 'x') + "\u00e4\u00f6", Prefix + std::string(111, 'x') + "\u00e4"},
      // A character beyond the BMP takes two units and is never split.
      {std::string(111, 'x') + "\U0001F600", Prefix + std::string(111, 'x')},
      {std::string(110, 'x') + "\U0001F600", Prefix + std::string(110, 'x') + "\U0001F600"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Status.size());
    EXPECT_EQ(TrayTooltip(Case.Status), Case.Tip);
  }
}

}  // namespace
}  // namespace ostrel
