#pragma once
// The window's class, its controls' identifiers and the tray's callback
// message: what the window program sets and what a program that drives it
// (the GUI test under Wine) looks for.
#include <windows.h>

namespace ostrel::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"TfrmMain";
inline constexpr wchar_t kPanelClass[] = L"TOstrelPanel";

// Control identifiers (GetDlgCtrlID). The panels are real child windows:
// pnlTop holds the header's controls, pnlAddresses the address rows,
// pnlCodeButtons the two code buttons. The group box grpPairing holds
// lblCode, pnlCodeButtons and lblHint.
enum TControlId : int {
  idPnlTop = 100,
  idImgIcon,
  idLblTitle,
  idShpStatus,
  idLblStatus,
  idLblEnabled,
  idTglEnabled,
  idBvlTop,
  idLblNameCaption,
  idLblName,
  idLblAddrCaption,
  idPnlAddresses,
  idLblNoAddress,  // the grey line of an address panel without rows
  idLblPortNote,
  idGrpPairing,
  idLblCode,
  idPnlCodeButtons,
  idBtnCopyCode,
  idBtnNewCode,
  idLblHint,
  idChkAutostart,
  idLblLastRequest,
  idLblFooter,
};

// Address row I: its panel is idRowFirst + I × idRowStride, followed by its
// copy button, the address label and the interface label.
inline constexpr int idRowFirst = 1000;
inline constexpr int idRowStride = 4;
enum TRowPart : int { rpPanel, rpButton, rpAddress, rpInterface };
inline constexpr int RowControlId(int Row, TRowPart Part) { return idRowFirst + Row * idRowStride + Part; }

// The tray icon's callback message (uCallbackMessage) and identifier.
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

}  // namespace ostrel::win32
