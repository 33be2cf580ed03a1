/*
 * Keeps one notification-area icon for an owner window in step with its icon, tip and visibility.
 * Each shell call takes a record from Data built from the stored state, with flags naming the
 * changed fields; setters store always but call the shell only while visible, so values set while
 * hidden go out with the next Add. ShellRestarted repeats Add after "TaskbarCreated".
 */
#include "shell/win32/Win32.Tray.h"

#include <algorithm>
#include <utility>

#include "shell/win32/MainForm.Win32.Ids.h"

namespace ostrel::win32 {

TTrayIcon::TTrayIcon(HWND Owner) : FOwner(Owner), FTaskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")) {
  // A window of normal integrity must still hear a restarted Explorer.
  if (FTaskbarCreated) ChangeWindowMessageFilterEx(FOwner, FTaskbarCreated, MSGFLT_ALLOW, nullptr);
}

// Deletes through SetVisible, so a hidden icon is not deleted again.
TTrayIcon::~TTrayIcon() { SetVisible(false); }

NOTIFYICONDATAW TTrayIcon::Data(UINT Flags) const {
  NOTIFYICONDATAW Data{};
  Data.cbSize = sizeof Data;
  Data.hWnd = FOwner;
  Data.uID = kTrayIconId;
  Data.uFlags = Flags;
  Data.uCallbackMessage = kTrayMessage;
  Data.hIcon = FIcon.Get();
  // Keeps room for the terminator; copy does not write one.
  const std::size_t Length = std::min(FTip.size(), std::size(Data.szTip) - 1);
  FTip.copy(Data.szTip, Length);
  Data.szTip[Length] = L'\0';
  return Data;
}

// NIM_SETVERSION needs the icon NIM_ADD just made, so the order matters.
void TTrayIcon::Add() {
  NOTIFYICONDATAW Icon = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  Shell_NotifyIconW(NIM_ADD, &Icon);
  Icon.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &Icon);
}

void TTrayIcon::SetIcon(TIcon Icon) {
  FIcon = std::move(Icon);
  if (!FVisible) return;
  NOTIFYICONDATAW Changed = Data(NIF_ICON);
  Shell_NotifyIconW(NIM_MODIFY, &Changed);
}

// Equal values return early: no double add, no delete of an absent icon.
void TTrayIcon::SetVisible(bool Visible) {
  if (Visible == FVisible) return;
  FVisible = Visible;
  if (Visible) {
    Add();
  } else {
    NOTIFYICONDATAW Gone = Data(0);
    Shell_NotifyIconW(NIM_DELETE, &Gone);
  }
}

// An unchanged tip makes no call; a hidden one waits for Add.
void TTrayIcon::SetTip(const std::wstring& Tip) {
  if (Tip == FTip) return;
  FTip = Tip;
  if (!FVisible) return;
  NOTIFYICONDATAW Changed = Data(NIF_TIP | NIF_SHOWTIP);
  Shell_NotifyIconW(NIM_MODIFY, &Changed);
}

// Only a visible icon is put back.
void TTrayIcon::ShellRestarted() {
  if (FVisible) Add();
}

}  // namespace ostrel::win32
