#pragma once
// The window's class, its controls' identifiers, the tray's callback message
// and the tray menu's command identifiers: what the window program sets and
// what a program that drives it (the GUI test under Wine) looks for.
#include <windows.h>

#include <optional>

#include "shell/MainForm.Style.h"

namespace ostrel::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"TfrmMain";
inline constexpr wchar_t kPanelClass[] = L"TOstrelPanel";

// A control's identifier (GetDlgCtrlID): 100 + its TMainControl. The panels
// are real child windows: pnlTop holds the header's controls, pnlAddresses
// the address rows, pnlCodeButtons the two code buttons. The group box
// grpPairing holds lblCode, pnlCodeButtons and lblHint.
inline constexpr int kFirstControlId = 100;
inline constexpr int ControlId(TMainControl Control) { return kFirstControlId + static_cast<int>(Control); }

// Address row I: its panel is kFirstRowId + I × kRowStride, followed by its
// copy button, the address label and the interface label (TRowPart).
inline constexpr int kFirstRowId = 1000;
inline constexpr int kRowStride = 4;
inline constexpr int RowControlId(int Row, TRowPart Part) {
  return kFirstRowId + Row * kRowStride + static_cast<int>(Part);
}

// What an identifier names: a control of the table, or a row's part.
struct TControlAt {
  std::optional<TMainControl> Control;
  int Row = -1;
  TRowPart Part = TRowPart::rpPanel;
};
inline TControlAt ControlAt(int Id) {
  TControlAt At;
  if (Id >= kFirstRowId) {
    At.Row = (Id - kFirstRowId) / kRowStride;
    At.Part = static_cast<TRowPart>((Id - kFirstRowId) % kRowStride);
    return At;
  }
  for (const TControlStyle& Style : MainControls())
    if (ControlId(Style.Control) == Id) At.Control = Style.Control;
  return At;
}

// The tray icon's callback message (uCallbackMessage) and identifier.
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

// A tray menu item's command: its TMainControl (never 0, which a menu
// returns when nothing was chosen).
inline constexpr UINT MenuId(TMainControl Item) { return static_cast<UINT>(Item); }

}  // namespace ostrel::win32
