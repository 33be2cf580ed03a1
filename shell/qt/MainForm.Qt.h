#pragma once
// The main window in Qt 6 Widgets, a view of TfrmMain: it creates, fonts,
// colours and places the controls of the window's table (MainForm.Style.h)
// at its screen's logical DPI, draws the toggle and the status dot, keeps
// the tray icon and its menu, and forwards what the user does to TfrmMain's
// handlers. The rules are TfrmMain's; this class holds none of its own.
//
// Every control carries its name in the table as its objectName
// ("lblCode", "tglEnabled", "miQuit", ...); the rows of the address panel
// are "rowAddress<i>" with "btnCopyAddress<i>", "lblAddress<i>" and
// "lblInterface<i>".
#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <vector>

#include "shell/MainForm.Style.h"
#include "shell/MainForm.View.h"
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

  // The form whose handlers the controls call, until the attachment goes.
  TFormOutlet::TAttachment Attach(TfrmMain& Form) { return FForm.Attach(Form); }
  // After FormCreate: shows the window, or with StartHidden leaves only the
  // tray icon (minimised where there is no tray).
  void ShowAtStart(bool StartHidden);
  // The DPI the window is laid out at: its screen's logical DPI.
  int Dpi() const { return FDpi; }
  // What the layout measures, as the window measures it.
  const IControlMetrics& Metrics() const { return FMetrics; }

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
  bool Confirm(const TQuestion& Question) override;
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
  // A row's widgets, by TRowPart.
  using TRowWidgets = std::array<QWidget*, 4>;

  class TMetrics final : public IControlMetrics {
  public:
    explicit TMetrics(const TQtMainView& View) : FView(View) {}
    int LineHeight(TFontRole Role) const override;
    int TextWidth(TFontRole Role, const std::string& Text) const override;
    int WrappedHeight(TFontRole Role, const std::string& Text, int Width) const override;
    int CheckBoxHeight() const override;
    std::string Text(TMainControl Control) const override;
    bool Shown(TMainControl Control) const override;
    std::vector<std::string> RowAddresses() const override;

  private:
    const TQtMainView& FView;
  };

  void CreateControls();
  void CreateTray();
  void ConnectControls();
  // Fonts and the icon for the current DPI.
  void ApplyDpi();
  // The colours of the current palette (MainColors).
  void ApplyColors();
  void FollowScreen();
  void ScreenChanged();
  QWidget* Control(TMainControl Control) const;
  QWidget* RowPart(std::size_t Row, TRowPart Part) const { return FRows[Row][static_cast<std::size_t>(Part)]; }
  void SetTextColor(QWidget* Widget, TColorRole Role) const;
  QTimer& Timer(TMainTimer Timer);

  const std::function<bool()> FTrayAvailable;
  const TMetrics FMetrics{*this};
  TFormOutlet FForm;
  int FDpi = 96;
  TMainColors FColors{};
  TStatusKind FDot = TStatusKind::skOff;
  bool FApplyingColors = false;
  bool FShownOnce = false;
  int FWaitCursors = 0;
  QMetaObject::Connection FScreenDpi;

  std::map<TMainControl, QWidget*> FControls;
  std::vector<TRowWidgets> FRows;
  QSystemTrayIcon* FTrayIcon = nullptr;
  QMenu* FTrayMenu = nullptr;
  std::map<TMainControl, QAction*> FMenuItems;
  QTimer FStatusTimer;
  QTimer FCopyTimer;
};

}  // namespace ostrel
