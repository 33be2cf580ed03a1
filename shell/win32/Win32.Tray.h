#pragma once
// The window's icon in the notification area (Shell_NotifyIconW, version 4):
// left click and the context menu arrive at the owner window as kTrayMessage
// with the event in LOWORD(lParam) (NIN_SELECT, NIN_KEYSELECT,
// WM_CONTEXTMENU) and the anchor point in wParam.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <string>

#include "shell/win32/Win32.Gdi.h"

namespace ostrel::win32 {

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
};

}  // namespace ostrel::win32
