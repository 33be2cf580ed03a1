#pragma once
// The main window's rules, written once for every front end: the Win32
// window, the Qt window and the terminal agent are views that create their
// controls, paint, forward what the user does to TfrmMain's handlers and carry
// out what TfrmMain asks of them through IMainView. The rules decide; a view
// holds none of its own.
//
// TfrmMain owns everything that runs: the server and the DNS-SD announcement.
// It starts and stops them by the user's "Enabled" setting, shows the status
// (polled from the server every 500 ms), the name and addresses under which
// the phone reaches the agent, the pairing code, and keeps the tray menu's
// state. Where the system does not let the user send ICMP, which both
// measurements need, a note under the addresses says so from the start, with
// the fix. Everything here runs on the view's user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Server.h"
#include "measure/Agent.Arp.h"
#include "platform/Platform.Icmp.h"
#include "platform/Platform.Instance.h"
#include "shell/MainForm.Colors.h"

namespace ostrel {

// The controls and menu items the rules speak to. A view maps each to one of
// its own; frmMain stands for the window's caption.
enum class TMainControl {
  frmMain,
  imgIcon,
  lblTitle,
  shpStatus,
  lblStatus,
  lblEnabled,
  tglEnabled,
  lblNameCaption,
  lblName,
  lblAddrCaption,
  lblPortNote,
  lblIcmpNote,
  grpPairing,
  lblCode,
  btnCopyCode,
  btnNewCode,
  lblHint,
  chkAutostart,
  lblLastRequest,
  lblFooter,
  miStatus,
  miCopyCode,
  miEnabled,
  miShow,
  miQuit,
};

enum class TMainTimer { tmrStatus, tmrCopy };

inline constexpr uint32_t kStatusIntervalMs = 500;
inline constexpr uint32_t kCopyFeedbackMs = 1200;
// The address list is examined every 10th status tick (5 s).
inline constexpr int kAddressTicks = 10;
// The tray tooltip holds at most this many characters (UTF-16 code units,
// as the system's tooltip buffer counts them).
inline constexpr std::size_t kTrayTipLimit = 127;
// "Ostrel Agent – " and the status, cut to kTrayTipLimit without splitting a
// character.
std::string TrayTooltip(const std::string& Status);

// One row of the address panel: "192.168.1.20:5033" and its interface.
struct TAddressRow {
  std::string Address;
  std::string InterfaceName;
  // The copy button's accessible name: its caption says "Copy", this also
  // says what.
  std::string CopyName;
  bool operator==(const TAddressRow&) const = default;
};

// A button that can show the copy feedback: the pairing panel's "Copy"
// (Row < 0) or the copy button of address row Row.
struct TCopyButton {
  int Row = -1;
  bool operator==(const TCopyButton&) const = default;
};
inline constexpr TCopyButton kCodeCopyButton{-1};

// What assistive technology (a screen reader) is told of a control beyond
// its caption and kind.
struct TAccessible {
  // Its name where the caption does not say it, or where it has none.
  std::string Name;
  // Decoration that says nothing the texts do not: left out of what a
  // screen reader reads.
  bool Hidden = false;
  // A text that changes while the user is elsewhere (the status): every
  // change of its text is announced.
  bool Live = false;
};

// What the rules ask of the screen. Texts are UTF-8.
class IMainView {
public:
  virtual ~IMainView() = default;

  // Caption of a control or menu item (frmMain: the window's caption).
  virtual void SetText(TMainControl Control, const std::string& Text) = 0;
  // Tooltip of a label (lblStatus shows its whole text there).
  virtual void SetHint(TMainControl Control, const std::string& Text) = 0;
  // lblPortNote, lblIcmpNote and lblLastRequest; hidden ones take no space.
  virtual void SetVisible(TMainControl Control, bool Visible) = 0;
  // tglEnabled, chkAutostart, miEnabled. A view may report the change back
  // through the control's click handler; the rules ignore that.
  virtual void SetChecked(TMainControl Control, bool Checked) = 0;
  // The status dot, drawn in the colour of Kind (MainColors).
  virtual void SetStatusDot(TStatusKind Kind) = 0;
  // Set once at creation, before the first text.
  virtual void SetAccessible(TMainControl Control, const TAccessible& Accessible) = 0;
  // Destroys the address panel's rows and builds Rows; with no rows, one grey
  // line with Empty. Copy buttons of the old rows are gone afterwards.
  virtual void SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) = 0;
  // Name: the button's accessible name, or empty where the caption is it.
  virtual void SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) = 0;
  // Fits the word-wrapping labels, the pairing box and the window's height.
  virtual void UpdateLayout() = 0;

  virtual void SetTrayTooltip(const std::string& Text) = 0;
  virtual void SetTrayIconVisible(bool Visible) = 0;

  virtual void SetWaitCursor(bool Waiting) = 0;
  // Modal question with Yes and No, No the default: true for Yes.
  virtual bool Confirm(const std::string& Text) = 0;
  virtual void CopyToClipboard(const std::string& Text) = 0;
  // An error that a user action or the start-up ran into, shown to the user.
  virtual void ReportError(const std::string& Message) = 0;

  // Shows the window, restored if minimized, in front.
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  // Closes the window for good; the view's message loop ends.
  virtual void CloseWindow() = 0;

  // (Re)starts a timer that calls TfrmMain::TimerFired every Ms until stopped.
  virtual void StartTimer(TMainTimer Timer, uint32_t Ms) = 0;
  virtual void StopTimer(TMainTimer Timer) = 0;
};

// What TfrmMain takes from the system. The agent uses the system's own;
// tests put their own ports, addresses and DNS-SD service in.
struct TMainFormServices {
  uint16_t FirstPort = TAgentServer::kDefaultPort;
  std::function<std::vector<TLocalAddress>()> LocalAddresses = GetLocalAddresses;
  IDnsSd* DnsSd = nullptr;  // the system's when null; must outlive the form
  std::function<bool()> IcmpAllowed = ostrel::IcmpAllowed;
  // Told the agent's state (switch, listening, port) at every change, for
  // a later start of the program that asks (the diagnosis).
  std::function<void(const TInstanceStatus&)> PublishStatus;
};

class TfrmMain {
public:
  explicit TfrmMain(IMainView& View, TMainFormServices Services = {});
  // Stops the status timer, hides the tray icon, withdraws the announcement,
  // then stops the server.
  ~TfrmMain();
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // The creation sequence. The view calls it once its controls exist, before
  // the window is first shown.
  void FormCreate();

  // ---- What the view forwards. Each handler reports an error it runs into
  // through the view and leaves the window usable. ----
  // Any close request; false: refused, the window went to the tray.
  bool FormCloseQuery();
  // The toggle's or check box's new state, after the user (or the view
  // following SetChecked) changed it.
  void tglEnabledClick(bool On);
  void chkAutostartClick(bool Checked);
  void TimerFired(TMainTimer Timer);
  void AddressCopyClick(int Row);
  // Sender: btnCopyCode (with feedback) or miCopyCode (clipboard only).
  void btnCopyCodeClick(TMainControl Sender);
  void btnNewCodeClick();
  // Just before the tray menu opens.
  void pmTrayPopup();
  void TrayIconClick() { ShowFromTray(); }
  void miShowClick() { ShowFromTray(); }
  void miEnabledClick();
  void miQuitClick();
  // A later start of the program asked this one to show itself.
  void ShowRequested() { ShowFromTray(); }
  // The logon session ends: the next close goes through.
  void QueryEndSession() { FQuitting = true; }
  // It does not end after all (another program refused): the close box
  // hides the window again.
  void EndSessionCancelled() { FQuitting = false; }
  // The window moved to a monitor with another DPI.
  void DpiChanged();

  // ---- Read by views and tests. ----
  const std::string& Code() const { return FCode; }
  bool Quitting() const { return FQuitting; }
  bool Created() const { return FCreated; }
  bool ToggleOn() const { return FToggleOn; }
  const TAgentServer& Server() const { return *FServer; }
  std::string StatusText() const;

private:
  void SetAgentEnabled(bool AgentOn);
  void StartAgent();
  void StopAgent();
  // FCode := the stored code, or a new one that is stored; what keeps it
  // from being stored is raised and kept in FCodeFailure.
  void LoadCodeFromStore();
  void RefreshStatus();
  void RefreshAddresses(bool Force);
  void CopyWithFeedback(const std::string& Text, const TCopyButton* Button);
  void CopyTimerFired();
  void tmrStatusTimer();
  void ShowFromTray();
  void ApplyTexts();
  void ApplyAccessibility();
  // The copy feedback's caption (Copied) or the plain one, with the
  // button's accessible name.
  void ShowCopyCaption(TCopyButton Button, bool Copied);
  // Runs a handler's body; an exception it raises goes to the user.
  template <typename TBody>
  void Guarded(TBody&& Body);

  IMainView& FView;
  const TMainFormServices FServices;
  std::unique_ptr<TAgentServer> FServer;
  std::unique_ptr<TBonjour> FBonjour;
  std::string FCode;
  bool FQuitting = false;
  bool FUpdating = false;
  int32_t FSeenChange = 0;
  std::string FAddrKey;
  std::vector<TAddressRow> FRows;  // what the address panel shows
  int32_t FAddrTick = 0;
  bool FCreated = false;
  bool FCopyShowing = false;  // FCopyButton is set
  TCopyButton FCopyButton;
  // What the controls show; the rules read them back.
  bool FToggleOn = false;
  bool FLastRequestShown = false;
  // The message of the last start that raised, shown as the error while the
  // server has none of its own.
  std::string FStartFailure;
  // Why there is no code (FCode empty), for a copy that finds none.
  std::string FCodeFailure;
};

}  // namespace ostrel
