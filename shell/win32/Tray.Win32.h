#pragma once
// The window's icon in the notification area (Shell_NotifyIconW, version 4)
// and its menu: left click and the context menu arrive at the owner window
// as kTrayMessage with the event in LOWORD(lParam) (NIN_SELECT,
// NIN_KEYSELECT, WM_CONTEXTMENU) and the anchor point in wParam; the menu
// is the window's model (TrayMenu) with the texts and tick set here.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <map>
#include <optional>
#include <string>

#include "shell/win32/Gdi.Win32.h"

namespace ostrel::win32 {

// The tray menu of the window's model (TrayMenu), with these texts and
// ticks; each item's command is MenuId of its control.
TMenu MakeTrayMenu(const std::map<TMainControl, std::wstring>& Texts, const std::map<TMainControl, bool>& Checked);

class TTrayIcon {
public:
  explicit TTrayIcon(HWND Owner);
  ~TTrayIcon();  // removes the icon
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  void SetIcon(TIcon Icon);
  void SetVisible(bool Visible);
  // Cut to what the shell's tooltip holds (127 characters).
  void SetTip(const std::wstring& Tip);
  // The shell (Explorer) started again and lost every icon: put ours back.
  void ShellRestarted();

  void SetMenuText(TMainControl Item, const std::wstring& Text) { FMenuTexts[Item] = Text; }
  void SetMenuChecked(TMainControl Item, bool Checked) { FMenuChecked[Item] = Checked; }
  // Opens the menu at At (screen coordinates) and returns the item the user
  // chose, if any. The owner window comes to the front first: otherwise the
  // menu would not close when the user clicks elsewhere.
  std::optional<TMainControl> TrackMenu(POINT At);

  // The message number of "TaskbarCreated" (0 when it cannot be registered).
  UINT TaskbarCreatedMessage() const { return FTaskbarCreated; }

private:
  NOTIFYICONDATAW Data(UINT Flags) const;
  void Add();

  const HWND FOwner;
  const UINT FTaskbarCreated;
  TIcon FIcon;
  std::wstring FTip;
  bool FVisible = false;
  std::map<TMainControl, std::wstring> FMenuTexts;
  std::map<TMainControl, bool> FMenuChecked;
};

}  // namespace ostrel::win32
