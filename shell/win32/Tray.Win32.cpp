/*
 * Keeps one notification-area icon for an owner window in step with its icon, tip and visibility,
 * and shows the tray menu for it. Every shell call takes its NOTIFYICONDATAW from Data, which
 * rebuilds the whole record from the stored state, with the flags naming the fields the call
 * changes. The setters always store their value but call the shell only while the icon is visible,
 * so a value set while hidden appears with the next Add. ShellRestarted repeats Add after
 * "TaskbarCreated". TrackMenu builds the menu from the stored texts and ticks, shows it and maps
 * the chosen command back to its control.
 */
#include "shell/win32/Tray.Win32.h"

#include <algorithm>
#include <utility>

#include "shell/MainForm.Style.h"

#include "shell/win32/Ids.Win32.h"

namespace ostrel::win32 {

TTrayIcon::TTrayIcon(HWND Owner) : FOwner(Owner), FTaskbarCreated(RegisterWindowMessageW(L"TaskbarCreated")) {
  // A window of normal integrity must still hear a restarted Explorer.
  if (FTaskbarCreated) ChangeWindowMessageFilterEx(FOwner, FTaskbarCreated, MSGFLT_ALLOW, nullptr);
}

// Going through SetVisible sends NIM_DELETE only if the icon is shown, so destroying a hidden icon
// calls nothing.
TTrayIcon::~TTrayIcon() { SetVisible(false); }

NOTIFYICONDATAW TTrayIcon::Data(UINT Flags) const {
  NOTIFYICONDATAW Data{};
  Data.cbSize = sizeof Data;
  Data.hWnd = FOwner;
  Data.uID = kTrayIconId;
  Data.uFlags = Flags;
  Data.uCallbackMessage = kTrayMessage;
  Data.hIcon = FIcon.Get();
  // One place stays for the terminator: with a 128-character szTip, a 200-character tip keeps its
  // first 127 characters.
  const std::size_t Length = std::min(FTip.size(), std::size(Data.szTip) - 1);
  // wstring::copy writes no terminator, hence the next line.
  FTip.copy(Data.szTip, Length);
  Data.szTip[Length] = L'\0';
  return Data;
}

void TTrayIcon::Add() {
  // NIM_ADD comes first because NIM_SETVERSION applies to an icon that exists; version 4 gives the
  // event-in-LOWORD(lParam) layout the owner decodes.
  NOTIFYICONDATAW Icon = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  Shell_NotifyIconW(NIM_ADD, &Icon);
  Icon.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &Icon);
}

void TTrayIcon::SetIcon(TIcon Icon) {
  FIcon = std::move(Icon);
  // Hidden: stored only, and Add sends it later with everything else.
  if (!FVisible) return;
  NOTIFYICONDATAW Changed = Data(NIF_ICON);
  Shell_NotifyIconW(NIM_MODIFY, &Changed);
}

void TTrayIcon::SetVisible(bool Visible) {
  // A repeated value returns early, so the icon is never added twice or deleted when absent.
  if (Visible == FVisible) return;
  FVisible = Visible;
  if (Visible) {
    Add();
  } else {
    // A delete needs only hWnd and uID to find the icon, so no fields are flagged.
    NOTIFYICONDATAW Gone = Data(0);
    Shell_NotifyIconW(NIM_DELETE, &Gone);
  }
}

void TTrayIcon::SetTip(const std::wstring& Tip) {
  // An unchanged tip costs no shell call.
  if (Tip == FTip) return;
  FTip = Tip;
  if (!FVisible) return;
  NOTIFYICONDATAW Changed = Data(NIF_TIP | NIF_SHOWTIP);
  Shell_NotifyIconW(NIM_MODIFY, &Changed);
}

void TTrayIcon::ShellRestarted() {
  if (FVisible) Add();
}

namespace {

// "&" shows the next letter as an access key in a menu; a status text means
// it literally.
std::wstring MenuText(const std::wstring& Text) {
  // Doubling each "&" makes the menu show it: "Save & quit" becomes "Save && quit".
  std::wstring Escaped;
  for (wchar_t Ch : Text) {
    if (Ch == L'&') Escaped += L'&';
    Escaped += Ch;
  }
  return Escaped;
}

}  // namespace

TMenu MakeTrayMenu(const std::map<TMainControl, std::wstring>& Texts, const std::map<TMainControl, bool>& Checked) {
  TMenu Menu(CreatePopupMenu());
  // When CreatePopupMenu fails, the empty menu goes back and TrackMenu returns nothing.
  if (!Menu) return Menu;
  for (const TMenuItemStyle& Item : TrayMenu()) {
    if (Item.Separator) {
      AppendMenuW(Menu.Get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT Flags = MF_STRING;
    if (!Item.Enabled) Flags |= MF_GRAYED;
    const auto Tick = Checked.find(Item.Item);
    // An item is ticked only when it is checkable and its entry says true; a control with no entry
    // stays unticked.
    if (Item.Checkable && Tick != Checked.end() && Tick->second) Flags |= MF_CHECKED;
    const auto Text = Texts.find(Item.Item);
    // A control with no text gets an empty item, which still carries its command.
    AppendMenuW(Menu.Get(), Flags, MenuId(Item.Item), MenuText(Text == Texts.end() ? L"" : Text->second).c_str());
    // FALSE makes the default item's argument a command, not a position.
    if (Item.Default) SetMenuDefaultItem(Menu.Get(), MenuId(Item.Item), FALSE);
  }
  return Menu;
}

std::optional<TMainControl> TTrayIcon::TrackMenu(POINT At) {
  const TMenu Menu = MakeTrayMenu(FMenuTexts, FMenuChecked);
  if (!Menu) return {};
  SetForegroundWindow(FOwner);
  // A nonzero SM_MENUDROPALIGNMENT means menus open right-aligned to the anchor.
  const UINT Align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, and TPM_NONOTIFY keeps
  // notifications from the owner; a dismissed menu returns 0.
  const UINT Chosen = static_cast<UINT>(TrackPopupMenuEx(
      Menu.Get(), Align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, At.x, At.y, FOwner, nullptr));
  // The menu closes properly only after the owner has had a message.
  PostMessageW(FOwner, WM_NULL, 0, 0);
  // A returned command that matches no item's MenuId yields nothing.
  for (const TMenuItemStyle& Item : TrayMenu())
    if (!Item.Separator && Chosen == MenuId(Item.Item)) return Item.Item;
  return {};
}

}  // namespace ostrel::win32
