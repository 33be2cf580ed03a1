#pragma once
// The main window in Qt 6 Widgets, a view of TfrmMain: it creates the
// controls, places them by the shared layout at its screen's logical DPI,
// draws the toggle and the status dot, keeps the tray icon and its menu, and
// forwards what the user does to TfrmMain's handlers. The rules are
// TfrmMain's; this class holds none of its own.
//
// Every control carries the name of the control it stands for as its
// objectName ("lblCode", "tglEnabled", "miQuit", ...); the rows of the
// address panel are "rowAddress<i>" with "btnCopyAddress<i>",
// "lblAddress<i>" and "lblInterface<i>", and the grey line that replaces
// them is "lblNoAddress".
#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "shell/MainForm.Layout.h"
#include "shell/MainForm.h"
#include "shell/qt/Controls.Qt.h"

namespace ostrel {

// The agent's icon in every size the hicolor theme has, built from its SVG.
QIcon AgentIcon();

class TQtMainView final : public QWidget, public IMainView {
public:
  // TrayAvailable tells whether the desktop shows tray icons at this moment;
  // where it does not, hiding the window minimises it instead, so that the
  // running agent stays within the user's reach.
  explicit TQtMainView(std::function<bool()> TrayAvailable = &QSystemTrayIcon::isSystemTrayAvailable);
  ~TQtMainView() override;

  // The form whose handlers the controls call: set before its FormCreate,
  // cleared (nullptr) before it is destroyed.
  void Attach(TfrmMain* Form) { FForm = Form; }
  // After FormCreate: shows the window, or with StartHidden leaves only the
  // tray icon (minimised where there is no tray).
  void ShowAtStart(bool StartHidden);
  // The DPI the window is laid out at: its screen's logical DPI.
  int Dpi() const { return FDpi; }

  // ---- IMainView ----
  void SetText(TMainControl Control, const std::string& Text) override;
  void SetHint(TMainControl Control, const std::string& Text) override;
  void SetVisible(TMainControl Control, bool Visible) override;
  void SetChecked(TMainControl Control, bool Checked) override;
  void SetStatusDot(TStatusKind Kind) override;
  void SetAccessible(TMainControl Control, const TAccessible& Accessible) override;
  void SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) override;
  void SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) override;
  void UpdateLayout() override;
  void SetTrayTooltip(const std::string& Text) override;
  void SetTrayIconVisible(bool Visible) override;
  void SetWaitCursor(bool Waiting) override;
  bool Confirm(const std::string& Text) override;
  void CopyToClipboard(const std::string& Text) override;
  void ReportError(const std::string& Message) override;
  void ShowWindow() override;
  void HideWindow() override;
  void CloseWindow() override;
  void StartTimer(TMainTimer Timer, uint32_t Ms) override;
  void StopTimer(TMainTimer Timer) override;

protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  // The desktop's palette changed (a dark one, another scheme): the colours
  // follow.
  void changeEvent(QEvent* Event) override;

private:
  struct TRowWidgets {
    QWidget* Row;
    QPushButton* Button;
    QLabel* Address;
    TElidedLabel* Interface;
  };

  void CreateControls();
  void CreateTray();
  // Fonts for the current DPI.
  void ApplyFonts();
  // The colours of the current palette (MainColors).
  void ApplyColors();
  void FollowScreen();
  void ScreenChanged();
  TLayoutInput Measure() const;
  QWidget* Control(TMainControl Control) const;
  QAction* MenuItem(TMainControl Control) const;
  QFont Font(int Px) const;
  QFont MonoFont(int Px) const;
  void MakeGrey(QWidget* Widget) const;

  const std::function<bool()> FTrayAvailable;
  TfrmMain* FForm = nullptr;
  int FDpi = 96;
  TMainColors FColors{};
  TStatusKind FDot = TStatusKind::skOff;
  bool FApplyingColors = false;
  bool FShownOnce = false;
  bool FPortNote = false;
  bool FIcmpNote = false;
  bool FLastRequest = false;
  int FWaitCursors = 0;
  QMetaObject::Connection FScreenDpi;

  QWidget* pnlTop;
  QLabel* imgIcon;
  QLabel* lblTitle;
  TStatusDot* shpStatus;
  TElidedLabel* lblStatus;
  QLabel* lblEnabled;
  TToggleSwitch* tglEnabled;
  QFrame* bvlTop;
  QLabel* lblNameCaption;
  QLabel* lblName;
  QLabel* lblAddrCaption;
  QWidget* pnlAddresses;
  QLabel* lblNoAddress;
  QLabel* lblPortNote;
  QLabel* lblIcmpNote;
  QGroupBox* grpPairing;
  QLabel* lblCode;
  QWidget* pnlCodeButtons;
  QPushButton* btnCopyCode;
  QPushButton* btnNewCode;
  QLabel* lblHint;
  QCheckBox* chkAutostart;
  QLabel* lblLastRequest;
  QLabel* lblFooter;
  std::vector<TRowWidgets> FRows;

  QSystemTrayIcon* TrayIcon;
  QMenu* pmTray;
  QAction* miStatus;
  QAction* miCopyCode;
  QAction* miEnabled;
  QAction* miShow;
  QAction* miQuit;
  QTimer FStatusTimer;
  QTimer FCopyTimer;
};

}  // namespace ostrel
