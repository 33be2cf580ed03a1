#pragma once
// The main window on Windows: real child windows for TfrmMain's controls,
// placed by the shared layout at the window's DPI, painted in the window's
// colours, with the tray icon and its menu. It carries out what TfrmMain asks
// (IMainView) and forwards every click, timer and window message to it; it
// decides nothing itself.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/MainForm.h"
#include "shell/MainForm.Layout.h"
#include "shell/win32/MainForm.Win32.Ids.h"
#include "shell/win32/Win32.Gdi.h"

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

  // The form that clicks, timers and messages go to; null: they go nowhere.
  void Attach(TfrmMain* Form) { FForm = Form; }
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
  bool Confirm(const std::string& Text) override;
  void CopyToClipboard(const std::string& Text) override;
  void ReportError(const std::string& Message) override;
  void ShowWindow() override;
  void HideWindow() override;
  void CloseWindow() override;
  void StartTimer(TMainTimer Timer, uint32_t Ms) override;
  void StopTimer(TMainTimer Timer) override;

private:
  struct TRowWindows {
    HWND Panel, Button, Address, Interface;
  };
  struct TFonts {
    TFont Text, Title, Name, Footer, Code, Address;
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
  HWND CreateChild(HWND Parent, const wchar_t* Class, DWORD Style, int Id, HFONT Font);
  HWND Control(TControlId Id) const { return FControls[Id - idPnlTop]; }
  HWND ControlOf(TMainControl Control) const;
  void MakeFonts();
  void ApplyFonts();
  void AddTool(HWND Control, const std::wstring& Text);
  void DestroyRows();
  void MoveControl(HWND Control, const TRect& Rect);
  int S(int Value) const { return ScaleLength(Value, static_cast<int>(FDpi)); }
  void CenterOnScreen();

  const bool FCom;  // COM is set up on this thread (for Dynamic Annotation)
  const HINSTANCE FInstance;
  TfrmMain* FForm = nullptr;
  std::function<void()> FSessionEnd;
  HWND FWindow = nullptr;
  HWND FControls[idLblFooter - idPnlTop + 1] = {};
  HWND FToolTip = nullptr;
  HWND FFocus = nullptr;  // the control that had the focus when the window was left
  UINT FDpi = 96;
  UINT FShowMessage = 0;
  UINT FQuitMessage = 0;
  TFonts FFonts;
  TIcon FBigIcon;  // imgIcon, 48 px scaled
  std::unique_ptr<TTrayIcon> FTray;
  std::vector<TRowWindows> FRows;
  std::vector<std::wstring> FRowAddresses;
  // What the controls show that a window does not keep itself.
  bool FToggleOn = false;
  TStatusKind FDot = TStatusKind::skOff;
  TMainColors FColors{};
  std::vector<HWND> FLive;  // labels whose every new text is announced
  bool FPortNote = false;
  bool FLastRequest = false;
  bool FTrayEnabled = false;  // miEnabled's tick
  std::wstring FMenuTexts[5];  // miStatus, miCopyCode, miEnabled, miShow, miQuit
  int FWaiting = 0;
  bool FShownOnce = false;
};

}  // namespace ostrel::win32
