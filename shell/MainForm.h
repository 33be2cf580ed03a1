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
#include <optional>
#include <string>
#include <vector>

#include "announce/Agent.Bonjour.h"
#include "core/Agent.Server.h"
#include "measure/Agent.Arp.h"
#include "platform/Platform.Icmp.h"
#include "platform/Platform.Instance.h"
#include "shell/MainForm.View.h"

namespace ostrel {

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

// What TfrmMain takes from the system. The agent uses the system's own;
// tests put their own ports, addresses and DNS-SD service in.
struct TMainFormServices {
  // How the form's server runs: the agent's from port 5033 on; tests take
  // ports of their own, or threads that no system can start.
  TServerOptions Server;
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
  // The tray menu's item Item was chosen (miCopyCode, miEnabled, miShow,
  // miQuit).
  void TrayMenuClick(TMainControl Item);
  // The logon session ends: the next close goes through.
  void SessionEnding() { FQuitting = true; }
  // It does not end after all (another program refused): the close box
  // hides the window again.
  void SessionContinues() { FQuitting = false; }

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
  // Set while the rules change the toggle or the check box themselves (a
  // view may report that back through the click handler).
  bool FUpdating = false;
  int32_t FSeenChange = 0;
  std::string FAddrKey;
  std::vector<TAddressRow> FRows;  // what the address panel shows
  int32_t FAddrTick = 0;
  bool FCreated = false;
  // The button that shows the copy feedback, if any.
  std::optional<TCopyButton> FCopyButton;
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
