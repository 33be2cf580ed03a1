#include "shell/win32/Controls.Win32.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/Platform.Error.h"
#include "shell/win32/Gdi.Win32.h"
#include "shell/win32/Ids.Win32.h"

namespace ostrel::win32 {
namespace {

// What a control reports to its parent (a click, its drawing, its
// colours): a container passes it on to the window.
bool IsControlReport(UINT Message) {
  switch (Message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return true;
    default:
      return false;
  }
}

// Panels are plain containers in the window colour.
LRESULT CALLBACK PanelProc(HWND Panel, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (IsControlReport(Message)) return SendMessageW(GetParent(Panel), Message, WParam, LParam);
  return DefWindowProcW(Panel, Message, WParam, LParam);
}

// The pairing group box holds the code and its buttons, so that screen
// readers find them in the group "Pairing". It draws its frame and caption
// only: the inside is filled here, and what its controls report goes on to
// the window, as from a panel.
LRESULT CALLBACK GroupBoxProc(HWND Box, UINT Message, WPARAM WParam, LPARAM LParam, UINT_PTR, DWORD_PTR) {
  if (Message == WM_ERASEBKGND) {
    RECT Client;
    GetClientRect(Box, &Client);
    FillRect(reinterpret_cast<HDC>(WParam), &Client, GetSysColorBrush(COLOR_WINDOW));
    return TRUE;
  }
  if (IsControlReport(Message)) return SendMessageW(GetParent(Box), Message, WParam, LParam);
  return DefSubclassProc(Box, Message, WParam, LParam);
}

// A label's styles: one line (cut with "…" where it ends so), or wrapped;
// "&" is a character, not an access key; it notices the mouse, for its
// tooltip.
DWORD LabelStyle(TTextFit Fit, TTextAlign Align) {
  DWORD Style = SS_NOPREFIX | SS_NOTIFY;
  switch (Align) {
    case TTextAlign::taRight: return Style | SS_RIGHT;
    case TTextAlign::taCenter: return Style | SS_CENTER;
    case TTextAlign::taLeft: break;
  }
  switch (Fit) {
    case TTextFit::tfWrap: return Style | SS_LEFT;
    case TTextFit::tfElide: return Style | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS;
    case TTextFit::tfLine: break;
  }
  return Style | SS_LEFTNOWORDWRAP;
}

}  // namespace

void RegisterWindowClass(const WNDCLASSEXW& Class) {
  if (!RegisterClassExW(&Class)) {
    const DWORD Error = GetLastError();
    if (Error != ERROR_CLASS_ALREADY_EXISTS) throw ESystemError("RegisterClassExW", Error);
  }
}

void RegisterPanelClass(HINSTANCE Instance) {
  WNDCLASSEXW Panel{};
  Panel.cbSize = sizeof Panel;
  Panel.lpfnWndProc = PanelProc;
  Panel.hInstance = Instance;
  Panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  Panel.lpszClassName = kPanelClass;
  RegisterWindowClass(Panel);
}

HWND CreateControl(HWND Parent, HINSTANCE Instance, TControlKind Kind, TTextFit Fit, TTextAlign Align, int Id) {
  const wchar_t* Class = L"STATIC";
  DWORD Style = 0, ExStyle = 0;
  switch (Kind) {
    case TControlKind::ckPanel:
      Class = kPanelClass;
      ExStyle = WS_EX_CONTROLPARENT;  // Tab walks into it
      break;
    case TControlKind::ckImage:
    case TControlKind::ckDot:
      Style = SS_OWNERDRAW;
      break;
    case TControlKind::ckLabel:
      Style = LabelStyle(Fit, Align);
      break;
    case TControlKind::ckToggle:
      Class = L"BUTTON";
      Style = BS_OWNERDRAW | WS_TABSTOP;
      break;
    case TControlKind::ckLine:
      Style = SS_ETCHEDHORZ;
      break;
    case TControlKind::ckGroup:
      Class = L"BUTTON";
      Style = BS_GROUPBOX | WS_CLIPCHILDREN;
      ExStyle = WS_EX_CONTROLPARENT;
      break;
    case TControlKind::ckButton:
      Class = L"BUTTON";
      Style = BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case TControlKind::ckCheckBox:
      Class = L"BUTTON";
      Style = BS_AUTOCHECKBOX | WS_TABSTOP;
      break;
  }
  const HWND Control = CreateWindowExW(ExStyle, Class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | Style, 0, 0, 0,
                                       0, Parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), Instance, nullptr);
  if (!Control) throw ESystemError("CreateWindowExW", GetLastError());
  if (Kind == TControlKind::ckGroup) SetWindowSubclass(Control, GroupBoxProc, 0, 0);
  return Control;
}

void DrawDot(HDC Dc, const RECT& Rect, COLORREF Color) {
  const int Size = std::min(Rect.right - Rect.left, Rect.bottom - Rect.top);
  // Outlined in its own colour: exactly Size pixels across, where a figure
  // without a pen comes out a pixel smaller on Windows but not under Wine.
  const TSelectObject Pen(Dc, GetStockObject(DC_PEN));
  const TSelectObject Brush(Dc, GetStockObject(DC_BRUSH));
  const COLORREF OldPen = SetDCPenColor(Dc, Color), OldBrush = SetDCBrushColor(Dc, Color);
  Ellipse(Dc, Rect.left, Rect.top, Rect.left + Size, Rect.top + Size);
  SetDCPenColor(Dc, OldPen);
  SetDCBrushColor(Dc, OldBrush);
}

void DrawToggle(HDC Dc, const RECT& Rect, int Dpi, bool On, const TToggleColors& Colors, bool Focus) {
  const TToggleShape Shape = ToggleShape(Rect.right - Rect.left, Rect.bottom - Rect.top, Dpi, On);
  auto At = [&](const TRect& R) { return RECT{Rect.left + R.Left, Rect.top + R.Top, Rect.left + R.Right(), Rect.top + R.Bottom()}; };
  {
    // The frame inside the track's rectangle, however wide its line.
    const TPen Frame(CreatePen(PS_INSIDEFRAME, Shape.Line, ToColorRef(Colors.Frame)));
    const TBrush Track(CreateSolidBrush(ToColorRef(Colors.Track)));
    const TSelectObject Pen(Dc, Frame.Get());
    const TSelectObject Brush(Dc, Track.Get());
    const RECT T = At(Shape.Track);
    RoundRect(Dc, T.left, T.top, T.right, T.bottom, T.bottom - T.top, T.bottom - T.top);
  }
  const RECT Thumb = At(Shape.Thumb);
  DrawDot(Dc, Thumb, ToColorRef(Colors.Thumb));
  if (Focus) {
    const TPen Dotted(CreatePen(PS_DOT, 1, ToColorRef(Colors.Focus)));
    const TSelectObject Pen(Dc, Dotted.Get());
    const TSelectObject Brush(Dc, GetStockObject(NULL_BRUSH));
    const int OldMode = SetBkMode(Dc, TRANSPARENT);
    const RECT F = At(Shape.Focus);
    RoundRect(Dc, F.left, F.top, F.right, F.bottom, F.bottom - F.top, F.bottom - F.top);
    SetBkMode(Dc, OldMode);
  }
}

TToolTip::TToolTip(HWND Owner, HINSTANCE Instance)
    : FWindow(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Owner, nullptr, Instance,
                              nullptr)) {
  if (!FWindow) throw ESystemError("CreateWindowExW", GetLastError());
}

namespace {

// The tool of Control: the control itself (TTF_IDISHWND) in its parent.
TOOLINFOW ToolOf(HWND Control, const std::wstring* Text) {
  TOOLINFOW Tool{};
  Tool.cbSize = sizeof Tool;
  Tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  Tool.hwnd = GetParent(Control);
  Tool.uId = reinterpret_cast<UINT_PTR>(Control);
  // Only read by the tooltip, which keeps a copy.
  if (Text) Tool.lpszText = const_cast<wchar_t*>(Text->c_str());
  return Tool;
}

}  // namespace

void TToolTip::Add(HWND Control, const std::wstring& Text) {
  TOOLINFOW Tool = ToolOf(Control, &Text);
  SendMessageW(FWindow, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
}

void TToolTip::SetText(HWND Control, const std::wstring& Text) {
  TOOLINFOW Tool = ToolOf(Control, &Text);
  SendMessageW(FWindow, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&Tool));
}

void TToolTip::Remove(HWND Control) {
  TOOLINFOW Tool = ToolOf(Control, nullptr);
  SendMessageW(FWindow, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
}

void TToolTip::SetMaxWidth(int Width) { SendMessageW(FWindow, TTM_SETMAXTIPWIDTH, 0, Width); }

void TToolTip::ColorsChanged() { SendMessageW(FWindow, WM_SYSCOLORCHANGE, 0, 0); }

}  // namespace ostrel::win32
