#include "shell/MainForm.h"

#include <exception>
#include <utility>

#include "core/Agent.Identity.h"
#include "secure/Agent.Pairing.h"
#include "secure/Agent.Settings.h"
#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

using C = TMainControl;

// Sets a flag for as long as it lives, and clears it again however the
// scope is left.
class TFlagScope {
public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& FFlag;
};

}  // namespace

std::string TrayTooltip(const std::string& Status) {
  const std::string Text = UiText(TextProductName) + " \u2013 " + Status;
  std::size_t Units = 0;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const auto Byte = static_cast<unsigned char>(Text[I]);
    if ((Byte & 0xC0) == 0x80) continue;  // inside a character
    // A character beyond the BMP takes two UTF-16 units.
    Units += Byte >= 0xF0 ? 2 : 1;
    if (Units > kTrayTipLimit) return Text.substr(0, I);
  }
  return Text;
}

TfrmMain::TfrmMain(IMainView& View, TMainFormServices Services)
    : FView(View), FServices(std::move(Services)) {}

TfrmMain::~TfrmMain() {
  FView.StopTimer(TMainTimer::tmrStatus);
  FView.StopTimer(TMainTimer::tmrCopy);
  FView.SetTrayIconVisible(false);
  FBonjour.reset();  // the announcement goes before the listener
  FServer.reset();
}

template <typename TBody>
void TfrmMain::Guarded(TBody&& Body) {
  try {
    Body();
  } catch (const std::exception& E) {
    FView.ReportError(E.what());
  }
}

void TfrmMain::FormCreate() {
  ApplyAccessibility();
  ApplyTexts();
  FView.SetText(C::lblName, ComputerName());
  if (!FServices.IcmpAllowed()) {
    FView.SetText(C::lblIcmpNote, UiText(TextIcmpNotAllowed));
    FView.SetVisible(C::lblIcmpNote, true);
  }
  {
    const TFlagScope Updating(FUpdating);
    FView.SetChecked(C::chkAutostart, IsAutostartEnabled());
  }
  FServer = std::make_unique<TAgentServer>(FServices.Server);
  FBonjour = FServices.DnsSd ? std::make_unique<TBonjour>(*FServices.DnsSd) : std::make_unique<TBonjour>();
  // What fails here is reported, and the window still comes up whole
  // (status, tray icon, handlers), so that the user can try again or quit.
  // A code that cannot be stored is tried again by every start; an
  // "Enabled" value that cannot be read leaves the agent off.
  bool CodeLoaded = false;
  try {
    LoadCodeFromStore();
    CodeLoaded = true;
  } catch (const std::exception&) {
  }
  bool On = false;
  Guarded([&] { On = LoadEnabled(); });
  // Switched on, the start tries the code again and reports what it meets.
  if (!CodeLoaded && !On) FView.ReportError(FCodeFailure);
  Guarded([&] { SetAgentEnabled(On); });
  Guarded([&] { RefreshAddresses(true); });
  FView.StartTimer(TMainTimer::tmrStatus, kStatusIntervalMs);
  FView.SetTrayIconVisible(true);
  FCreated = true;
}

void TfrmMain::ApplyTexts() {
  const std::string& Product = UiText(TextProductName);
  FView.SetText(C::frmMain, Product);
  FView.SetText(C::lblTitle, Product);
  FView.SetText(C::lblEnabled, UiText(TextAgentEnabled));
  FView.SetText(C::lblNameCaption, UiText(TextNetworkName));
  FView.SetText(C::lblAddrCaption, UiText(TextAddress));
  FView.SetText(C::grpPairing, " " + UiText(TextPairing) + " ");
  FView.SetText(C::lblCode, "XXXX-XXXX-XXXX");
  FView.SetText(C::btnCopyCode, UiText(TextCopy));
  FView.SetText(C::btnNewCode, UiText(TextGenerateNew));
  FView.SetText(C::lblHint, UiText(TextPairingHint));
  FView.SetText(C::chkAutostart, UiText(TextLaunchAtLogin));
  FView.SetText(C::lblFooter, UiText(TextAgentInfo));
  FView.SetText(C::miCopyCode, UiText(TextCopyCode));
  FView.SetText(C::miEnabled, UiText(TextAgentEnabled));
  FView.SetText(C::miShow, UiText(TextShowWindow));
  FView.SetText(C::miQuit, UiText(TextQuit));
}

void TfrmMain::ApplyAccessibility() {
  // The switch has no caption of its own: the label beside it names it.
  TAccessible Switch;
  Switch.Name = UiText(TextAgentEnabled);
  FView.SetAccessible(C::tglEnabled, Switch);
  // The group's caption without the blanks that set it off from the frame.
  TAccessible Group;
  Group.Name = UiText(TextPairing);
  FView.SetAccessible(C::grpPairing, Group);
  // The title says what the icon shows, the status line what the dot does.
  TAccessible Decoration;
  Decoration.Hidden = true;
  for (C Control : {C::imgIcon, C::shpStatus}) FView.SetAccessible(Control, Decoration);
  TAccessible Live;
  Live.Live = true;
  for (C Control : {C::lblStatus, C::lblPortNote, C::lblLastRequest}) FView.SetAccessible(Control, Live);
}

// ---- Starting and stopping ----

void TfrmMain::SetAgentEnabled(bool AgentOn) {
  {
    const TFlagScope Updating(FUpdating);
    FToggleOn = AgentOn;
    FView.SetChecked(C::tglEnabled, AgentOn);
  }
  // A start that raises still shows what the agent does now.
  try {
    if (AgentOn)
      StartAgent();
    else
      StopAgent();
  } catch (...) {
    RefreshStatus();
    throw;
  }
  RefreshStatus();
}

void TfrmMain::StartAgent() {
  struct TWaitCursor {
    IMainView& View;
    explicit TWaitCursor(IMainView& V) : View(V) { View.SetWaitCursor(true); }
    ~TWaitCursor() { View.SetWaitCursor(false); }
  } Wait(FView);
  try {
    // The code could not be stored before: every start tries again.
    if (FCode.empty()) LoadCodeFromStore();
    const TPskKey Key = DeriveKey(FCode);
    FStartFailure.clear();
    if (FServer->Start(Key))
      FBonjour->Register(FServer->Port());
    else
      FBonjour->Unregister();
  } catch (const std::exception& E) {
    FStartFailure = E.what();
    throw;
  }
  RefreshAddresses(true);
}

void TfrmMain::StopAgent() {
  FBonjour->Unregister();  // withdrawn before the listener closes
  FServer->Stop();
  RefreshAddresses(true);
}

void TfrmMain::LoadCodeFromStore() {
  try {
    FCode = LoadOrCreateCode();
  } catch (const std::exception& E) {
    FCodeFailure = E.what();
    throw;
  }
  FCodeFailure.clear();
  FView.SetText(C::lblCode, FormatCode(FCode));
}

void TfrmMain::tglEnabledClick(bool On) {
  FToggleOn = On;
  if (FUpdating || !FCreated) return;
  Guarded([&] {
    SaveEnabled(On);
    SetAgentEnabled(On);
  });
}

// ---- Status ----

std::string TfrmMain::StatusText() const {
  if (!FToggleOn) return UiText(TextStatusOff);
  if (!FServer->Running())
    return UiText(TextStatusError, FServer->LastError().empty() ? FStartFailure : FServer->LastError());
  if (FServer->ConnectedCount() <= 0) return UiText(TextStatusReady);
  return UiText(TextStatusConnected, static_cast<long long>(FServer->ConnectedCount()));
}

void TfrmMain::RefreshStatus() {
  // Taken first: a change during the refresh is seen at the next tick.
  FSeenChange = FServer->ChangeCount();
  const std::string Text = StatusText();
  FView.SetText(C::lblStatus, Text);
  FView.SetHint(C::lblStatus, Text);
  FView.SetStatusDot(!FToggleOn                       ? TStatusKind::skOff
                     : !FServer->Running()              ? TStatusKind::skError
                     : FServer->ConnectedCount() <= 0   ? TStatusKind::skReady
                                                        : TStatusKind::skConnected);
  FView.SetTrayTooltip(TrayTooltip(Text));
  FView.SetText(C::miStatus, Text);
  if (FServices.PublishStatus) FServices.PublishStatus({FToggleOn, FServer->Running(), FServer->Port()});
  const std::string Request = FServer->LastRequest();
  if (!Request.empty()) {
    FView.SetText(C::lblLastRequest, UiText(TextLastRequest, Request));
    if (!FLastRequestShown) {
      FLastRequestShown = true;  // never hidden again
      FView.SetVisible(C::lblLastRequest, true);
    }
  }
  // The agent's first port is 5033; tests take ports of their own.
  const bool PortNote = FServer->Running() && FServer->Port() != FServices.Server.FirstPort;
  if (PortNote) FView.SetText(C::lblPortNote, UiText(TextPortInUse, static_cast<long long>(FServer->Port())));
  FView.SetVisible(C::lblPortNote, PortNote);
  FView.UpdateLayout();
}

void TfrmMain::tmrStatusTimer() {
  if (FServer->ChangeCount() != FSeenChange) RefreshStatus();
  if (++FAddrTick >= kAddressTicks) {
    FAddrTick = 0;
    RefreshAddresses(false);
  }
}

void TfrmMain::TimerFired(TMainTimer Timer) {
  Guarded([&] {
    if (Timer == TMainTimer::tmrStatus)
      tmrStatusTimer();
    else
      CopyTimerFired();
  });
}

// ---- Addresses ----

void TfrmMain::RefreshAddresses(bool Force) {
  const std::vector<TLocalAddress> List = FServices.LocalAddresses();
  const std::string Port = std::to_string(FServer->Port());
  std::string Key = Port;
  for (const TLocalAddress& Address : List) Key += "|" + Address.Ip;
  if (!Force && Key == FAddrKey) return;
  FAddrKey = Key;
  // The rows and their buttons go: a feedback still showing on one of them
  // must not come back to it.
  if (FCopyButton && FCopyButton->Row >= 0) {
    FView.StopTimer(TMainTimer::tmrCopy);
    FCopyButton.reset();
  }
  FRows.clear();
  if (FServer->Running())
    for (const TLocalAddress& Address : List) {
      const std::string Text = Address.Ip + ":" + Port;
      FRows.push_back({Text, Address.InterfaceName, UiText(TextCopy), UiText(TextCopyAddressName, Text)});
    }
  FView.SetAddressRows(FRows, FServer->Running() ? UiText(TextNoIpv4Address) : "\u2013");
  FView.UpdateLayout();
}

// ---- Copy feedback ----

void TfrmMain::CopyWithFeedback(const std::string& Text, const TCopyButton* Button) {
  FView.CopyToClipboard(Text);
  if (!Button) return;
  CopyTimerFired();  // a feedback on another button ends now
  FCopyButton = *Button;
  ShowCopyCaption(*Button, true);
  FView.StopTimer(TMainTimer::tmrCopy);
  FView.StartTimer(TMainTimer::tmrCopy, kCopyFeedbackMs);
}

void TfrmMain::CopyTimerFired() {
  FView.StopTimer(TMainTimer::tmrCopy);
  if (FCopyButton) ShowCopyCaption(*FCopyButton, false);
  FCopyButton.reset();
}

void TfrmMain::ShowCopyCaption(TCopyButton Button, bool Copied) {
  std::string Name;
  if (Button.Row >= 0 && static_cast<std::size_t>(Button.Row) < FRows.size())
    Name = UiText(Copied ? TextCopiedAddressName : TextCopyAddressName, FRows[static_cast<std::size_t>(Button.Row)].Address);
  FView.SetCopyCaption(Button, Copied ? UiText(TextCopied) + " \u2713" : UiText(TextCopy), Name);
}

void TfrmMain::AddressCopyClick(int Row) {
  if (Row < 0 || static_cast<std::size_t>(Row) >= FRows.size()) return;
  const TCopyButton Button{Row};
  Guarded([&] { CopyWithFeedback(FRows[static_cast<std::size_t>(Row)].Address, &Button); });
}

void TfrmMain::btnCopyCodeClick(TMainControl Sender) {
  Guarded([&] {
    // Without a code there is nothing to pair with: say why, copy nothing.
    if (FCode.empty()) {
      if (!FCodeFailure.empty()) FView.ReportError(FCodeFailure);
      return;
    }
    const std::string Text = FormatCode(FCode);
    if (Sender == C::btnCopyCode)
      CopyWithFeedback(Text, &kCodeCopyButton);
    else
      CopyWithFeedback(Text, nullptr);
  });
}

// ---- Pairing code ----

void TfrmMain::btnNewCodeClick() {
  Guarded([&] {
    if (!FView.Confirm({UiText(TextConfirmTitle), UiText(TextConfirmNewCode), UiText(TextYes), UiText(TextNo)}))
      return;
    FCode = RegenerateCode();
    FCodeFailure.clear();
    FView.SetText(C::lblCode, FormatCode(FCode));
    if (FToggleOn) {
      StopAgent();
      try {
        StartAgent();
      } catch (...) {
        RefreshStatus();
        throw;
      }
    }
    RefreshStatus();
  });
}

void TfrmMain::chkAutostartClick(bool Checked) {
  if (FUpdating || !FCreated) return;
  SetAutostart(Checked);
}

// ---- Tray ----

void TfrmMain::pmTrayPopup() {
  FView.SetText(C::miStatus, StatusText());
  FView.SetChecked(C::miEnabled, FServer->Running());
}

void TfrmMain::miEnabledClick() {
  Guarded([&] {
    const bool Value = !FServer->Running();
    SaveEnabled(Value);
    SetAgentEnabled(Value);
  });
}

void TfrmMain::TrayMenuClick(TMainControl Item) {
  switch (Item) {
    case C::miCopyCode: return btnCopyCodeClick(C::miCopyCode);
    case C::miEnabled: return miEnabledClick();
    case C::miShow: return miShowClick();
    case C::miQuit: return miQuitClick();
    default: return;
  }
}

void TfrmMain::miQuitClick() {
  FQuitting = true;
  FView.CloseWindow();
}

bool TfrmMain::FormCloseQuery() {
  if (FQuitting) return true;
  FView.HideWindow();
  return false;
}

void TfrmMain::ShowFromTray() { FView.ShowWindow(); }

}  // namespace ostrel
