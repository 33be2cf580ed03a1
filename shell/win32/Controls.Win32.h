#pragma once
// The window's controls as Win32 child windows: each kind of the window's
// table (MainForm.Style.h) as a class and styles, the panels and the group
// box that hold other controls, the owner-drawn switch and status dot, and
// the tooltips of the labels.
#include <windows.h>

#include <string>

#include "shell/MainForm.Style.h"

namespace ostrel::win32 {

// RegisterClassExW that raises when the class cannot be had (a class of the
// same name already there is fine: the process made it before).
void RegisterWindowClass(const WNDCLASSEXW& Class);
// The panels' class (kPanelClass): plain containers in the window colour
// whose controls' notifications go on to the window.
void RegisterPanelClass(HINSTANCE Instance);

// A visible child control of Kind with identifier Id in Parent, its text
// fitted and aligned as Fit and Align say. Panels and the group box let Tab
// walk into them; the group box holds controls like a panel. Raises when
// the system cannot create it.
HWND CreateControl(HWND Parent, HINSTANCE Instance, TControlKind Kind, TTextFit Fit, TTextAlign Align, int Id);

// The on/off switch in Rect (ToggleShape at Dpi), with its focus ring when
// Focus is set.
void DrawToggle(HDC Dc, const RECT& Rect, int Dpi, bool On, const TToggleColors& Colors, bool Focus);
// A filled circle in one colour (outline included), as large as fits in Rect.
void DrawDot(HDC Dc, const RECT& Rect, COLORREF Color);

// The window's tooltips: a control's text shown when the mouse rests on it
// (a label needs SS_NOTIFY to notice the mouse). The tooltip window belongs
// to its owner and goes with it.
class TToolTip {
public:
  TToolTip(HWND Owner, HINSTANCE Instance);
  TToolTip(const TToolTip&) = delete;
  TToolTip& operator=(const TToolTip&) = delete;

  void Add(HWND Control, const std::wstring& Text);
  void SetText(HWND Control, const std::wstring& Text);
  void Remove(HWND Control);
  // Longer tips wrap at Width pixels.
  void SetMaxWidth(int Width);
  // Common controls learn of new system colours only from their top-level
  // window: the tooltip is told.
  void ColorsChanged();

private:
  HWND FWindow;
};

}  // namespace ostrel::win32
