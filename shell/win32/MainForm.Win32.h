#pragma once
// The main window on Windows: real child windows for the controls of the
// window's table (MainForm.Style.h), fonted, coloured and placed by it at the
// window's DPI, with the tray icon and its menu. It carries out what TfrmMain
// asks (IMainView) and forwards every click, timer and window message to
// it; it decides nothing itself.
#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/MainForm.Style.h"
#include "shell/MainForm.View.h"
#include "shell/win32/Controls.Win32.h"
#include "shell/win32/Gdi.Win32.h"

namespace ostrel::win32 {

class TTrayIcon;

class TMainView final : public IMainView {
public:
  // Creates the window, hidden, with its controls at the DPI of the monitor
  // it starts on.
  explicit TMainView(HINSTANCE Instance);
  ~TMainView() override;
  TMainView(const TMainView&) = delete;
  TMainView& operator=(const TMainView&) = delete;

  // The form that clicks, timers and messages go to, until the attachment
  // goes.
  TFormOutlet::TAttachment Attach(TfrmMain& Form) { return FForm.Attach(Form); }
  // Runs when Windows ends the logon session, before the process ends: the
  // form is to be destroyed there (the announcement withdrawn, the server
  // stopped), for Windows ends the process right after.
  void OnSessionEnd(std::function<void()> Handler) { FSessionEnd = std::move(Handler); }
  // The message loop; returns when the window has closed for good.
  int Run();
  HWND Handle() const { return FWindow; }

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

private:
  // A row's windows, by TRowPart.
  using TRowWindows = std::array<HWND, 4>;

  // What the layout measures of this window's controls.
  class TMetrics final : public TGdiMetrics {
  public:
    explicit TMetrics(const TMainView& View) : TGdiMetrics(*View.FFonts), FView(View) {}
    std::string Text(TMainControl Control) const override;
    bool Shown(TMainControl Control) const override;
    std::vector<std::string> RowAddresses() const override;

  private:
    const TMainView& FView;
  };

  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam);
  void Command(int Id, int Code);
  void DrawItem(const DRAWITEMSTRUCT& Item);
  LRESULT ControlColor(HDC Dc, HWND Control);
  void DpiChanged(UINT Dpi, const RECT* Suggested);
  // The desktop's colours and high-contrast setting, read again.
  void ReadColors();
  void OpenTrayMenu(POINT At);

  void CreateControls();
  // Fonts, icons and the tooltips' width for FDpi.
  void ApplyDpi();
  HWND Control(TMainControl Control) const;
  HWND RowPart(std::size_t Row, TRowPart Part) const { return FRows[Row][static_cast<std::size_t>(Part)]; }
  void DestroyRows();
  bool IsLive(HWND Control) const;
  int S(int Value) const { return ScaleLength(Value, static_cast<int>(FDpi)); }
  void CenterOnScreen();

  const bool FCom;  // COM is set up on this thread (for Dynamic Annotation)
  const HINSTANCE FInstance;
  TFormOutlet FForm;
  std::function<void()> FSessionEnd;
  HWND FWindow = nullptr;
  std::map<TMainControl, HWND> FControls;
  std::unique_ptr<TToolTip> FToolTip;
  HWND FFocus = nullptr;  // the control that had the focus when the window was left
  UINT FDpi = 96;
  UINT FShowMessage = 0;
  UINT FQuitMessage = 0;
  std::unique_ptr<TFontSet> FFonts;
  TIcon FBigIcon;                      // imgIcon, 48 px scaled
  TIcon FWindowIcon, FWindowIconSmall;  // the caption's and the task switcher's
  std::unique_ptr<TTrayIcon> FTray;
  std::vector<TRowWindows> FRows;
  // What the controls show that a window does not keep itself.
  bool FToggleOn = false;
  TStatusKind FDot = TStatusKind::skOff;
  TMainColors FColors{};
  std::vector<HWND> FLive;  // labels whose every new text is announced
  int FWaiting = 0;
  bool FShownOnce = false;
};

}  // namespace ostrel::win32
