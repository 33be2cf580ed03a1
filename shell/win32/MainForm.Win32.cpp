#include "shell/win32/MainForm.Win32.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <utility>

#include "platform/Platform.Error.h"
#include "platform/Platform.Instance.h"
#include "platform/win32/Platform.Win32.h"
#include "secure/Agent.Strings.h"
#include "shell/win32/Win32.Accessible.h"
#include "shell/win32/Win32.Tray.h"

namespace ostrel::win32 {
namespace {

using C = TMainControl;

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
constexpr UINT_PTR kStatusTimerId = 1, kCopyTimerId = 2;

// Menu commands of the tray menu.
enum TMenuId : UINT { idMiStatus = 1, idMiCopyCode, idMiEnabled, idMiShow, idMiQuit };

// Labels in the grey-text colour.
bool IsGreyLabel(int Id) {
  switch (Id) {
    case idLblNameCaption:
    case idLblAddrCaption:
    case idLblNoAddress:
    case idLblHint:
    case idLblLastRequest:
    case idLblFooter:
      return true;
    default:
      return Id >= idRowFirst && (Id - idRowFirst) % idRowStride == rpInterface;
  }
}

// Panels are plain containers in the window colour; what their controls
// report goes on to the window.
LRESULT CALLBACK PanelProc(HWND Panel, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageW(GetParent(Panel), Message, WParam, LParam);
    default:
      return DefWindowProcW(Panel, Message, WParam, LParam);
  }
}

// The pairing group box holds the code and its buttons, so that screen
// readers find them in the group "Pairing". It draws its frame and caption
// only: the inside is filled here, and what its controls report goes on to
// the window, as from a panel.
LRESULT CALLBACK GroupBoxProc(HWND Box, UINT Message, WPARAM WParam, LPARAM LParam, UINT_PTR, DWORD_PTR) {
  switch (Message) {
    case WM_ERASEBKGND: {
      RECT Client;
      GetClientRect(Box, &Client);
      FillRect(reinterpret_cast<HDC>(WParam), &Client, GetSysColorBrush(COLOR_WINDOW));
      return TRUE;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageW(GetParent(Box), Message, WParam, LParam);
  }
  return DefSubclassProc(Box, Message, WParam, LParam);
}

void RegisterClasses(HINSTANCE Instance, WNDPROC MainProc) {
  WNDCLASSEXW Main{};
  Main.cbSize = sizeof Main;
  Main.lpfnWndProc = MainProc;
  Main.hInstance = Instance;
  Main.hIcon = static_cast<HICON>(LoadImageW(Instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_SHARED));
  Main.hIconSm = static_cast<HICON>(LoadImageW(Instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  Main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  Main.lpszClassName = kMainWindowClass;
  RegisterClassExW(&Main);

  WNDCLASSEXW Panel{};
  Panel.cbSize = sizeof Panel;
  Panel.lpfnWndProc = PanelProc;
  Panel.hInstance = Instance;
  Panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  Panel.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  Panel.lpszClassName = kPanelClass;
  RegisterClassExW(&Panel);
}

// The screen's device context, for measuring text as it will be drawn.
class TScreenDc {
public:
  TScreenDc() : FDc(GetDC(nullptr)) {}
  ~TScreenDc() { ReleaseDC(nullptr, FDc); }
  TScreenDc(const TScreenDc&) = delete;
  TScreenDc& operator=(const TScreenDc&) = delete;

  // DrawTextW's rectangle for Text in Font: one line, or wrapped at Width.
  RECT Measure(HFONT Font, const std::wstring& Text, int Width, UINT Flags) const {
    const HGDIOBJ Old = SelectObject(FDc, Font);
    RECT Rect{0, 0, Width, 0};
    DrawTextW(FDc, Text.c_str(), -1, &Rect, DT_CALCRECT | DT_NOPREFIX | Flags);
    SelectObject(FDc, Old);
    return Rect;
  }
  int LineHeight(HFONT Font) const { return Measure(Font, L"Ag", 0, DT_SINGLELINE).bottom; }
  int LineWidth(HFONT Font, const std::wstring& Text) const { return Measure(Font, Text, 0, DT_SINGLELINE).right; }
  // A word-wrapping label's height at Width: the text's height plus 2.
  int WrappedHeight(HFONT Font, HWND Label, int Width) const {
    return Measure(Font, WindowText(Label), Width, DT_WORDBREAK).bottom + 2;
  }

  static std::wstring WindowText(HWND Window) {
    std::wstring Text(static_cast<std::size_t>(GetWindowTextLengthW(Window)) + 1, L'\0');
    Text.resize(static_cast<std::size_t>(GetWindowTextW(Window, Text.data(), static_cast<int>(Text.size()))));
    return Text;
  }

private:
  const HDC FDc;
};

// "&" shows the next letter as an access key in a menu; a status text means
// it literally.
std::wstring MenuText(const std::wstring& Text) {
  std::wstring Escaped;
  for (wchar_t Ch : Text) {
    if (Ch == L'&') Escaped += L'&';
    Escaped += Ch;
  }
  return Escaped;
}

void FillEllipse(HDC Dc, int Left, int Top, int Size, COLORREF Color) {
  TBrush Brush(CreateSolidBrush(Color));
  const HGDIOBJ OldBrush = SelectObject(Dc, Brush.Get());
  const HGDIOBJ OldPen = SelectObject(Dc, GetStockObject(NULL_PEN));
  // Without a pen the right and bottom edges stay out: one more.
  Ellipse(Dc, Left, Top, Left + Size + 1, Top + Size + 1);
  SelectObject(Dc, OldPen);
  SelectObject(Dc, OldBrush);
}

}  // namespace

// ---- Creation ----

TMainView::TMainView(HINSTANCE Instance)
    : FCom(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))), FInstance(Instance) {
  RegisterClasses(Instance, WindowProc);
  FWindow = CreateWindowExW(kWindowExStyle, kMainWindowClass, L"", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            480, 600, nullptr, nullptr, Instance, this);
  if (!FWindow) throw ESystemError("CreateWindowExW", GetLastError());
  FDpi = GetDpiForWindow(FWindow);
  if (FDpi == 0) FDpi = USER_DEFAULT_SCREEN_DPI;
  FShowMessage = RegisterWindowMessageW(Utf8ToWide(kShowRequestName).c_str());
  FQuitMessage = RegisterWindowMessageW(Utf8ToWide(kQuitRequestName).c_str());
  ReadColors();
  MakeFonts();
  CreateControls();
  FTray = std::make_unique<TTrayIcon>(FWindow);
  FTray->SetIcon(LoadMainIcon(FInstance, GetSystemMetrics(SM_CXSMICON)));
  // A second start may run with lower integrity; its show request must get
  // through all the same (a quit request from there must not).
  if (FShowMessage) ChangeWindowMessageFilterEx(FWindow, FShowMessage, MSGFLT_ALLOW, nullptr);
}

TMainView::~TMainView() {
  FTray.reset();
  DestroyWindow(FWindow);
  if (FCom) CoUninitialize();
}

HWND TMainView::CreateChild(HWND Parent, const wchar_t* Class, DWORD Style, int Id, HFONT Font) {
  DWORD ExStyle = 0;
  // Tab walks into the panels and the group box.
  if (Class == kPanelClass || Id == idGrpPairing) ExStyle = WS_EX_CONTROLPARENT;
  const HWND Child = CreateWindowExW(ExStyle, Class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | Style, 0, 0, 0,
                                     0, Parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), FInstance,
                                     nullptr);
  if (!Child) throw ESystemError("CreateWindowExW", GetLastError());
  if (Font) SendMessageW(Child, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  if (Id >= idPnlTop && Id <= idLblFooter) FControls[Id - idPnlTop] = Child;
  return Child;
}

void TMainView::MakeFonts() {
  constexpr BYTE Sans = VARIABLE_PITCH | FF_SWISS, Mono = FIXED_PITCH | FF_MODERN;
  FFonts.Text = MakeFont(L"Segoe UI", S(12), FW_NORMAL, Sans);
  FFonts.Title = MakeFont(L"Segoe UI Semibold", S(19), FW_SEMIBOLD, Sans);
  FFonts.Name = MakeFont(L"Segoe UI", S(13), FW_NORMAL, Sans);
  FFonts.Footer = MakeFont(L"Segoe UI", S(11), FW_NORMAL, Sans);
  FFonts.Code = MakeFont(L"Consolas", S(37), FW_BOLD, Mono);
  // 11 pt: points are 1/72 inch.
  FFonts.Address = MakeFont(L"Consolas", MulDiv(11, static_cast<int>(FDpi), 72), FW_NORMAL, Mono);
}

void TMainView::CreateControls() {
  const HFONT Text = FFonts.Text.Get();
  constexpr DWORD Label = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
  constexpr DWORD Wrapping = SS_LEFT | SS_NOPREFIX;
  // Creation order is the order of the stack and of the keyboard focus.
  const HWND Top = CreateChild(FWindow, kPanelClass, 0, idPnlTop, nullptr);
  CreateChild(Top, L"STATIC", SS_OWNERDRAW, idImgIcon, nullptr);
  CreateChild(Top, L"STATIC", Label, idLblTitle, FFonts.Title.Get());
  CreateChild(Top, L"STATIC", SS_OWNERDRAW, idShpStatus, nullptr);
  CreateChild(Top, L"STATIC", Label | SS_ENDELLIPSIS | SS_NOTIFY, idLblStatus, Text);
  CreateChild(Top, L"STATIC", SS_RIGHT | SS_NOPREFIX, idLblEnabled, Text);
  CreateChild(Top, L"BUTTON", BS_OWNERDRAW | WS_TABSTOP, idTglEnabled, nullptr);
  CreateChild(FWindow, L"STATIC", SS_ETCHEDHORZ, idBvlTop, nullptr);
  CreateChild(FWindow, L"STATIC", Label, idLblNameCaption, Text);
  CreateChild(FWindow, L"STATIC", Label | SS_ENDELLIPSIS, idLblName, FFonts.Name.Get());
  CreateChild(FWindow, L"STATIC", Label, idLblAddrCaption, Text);
  const HWND Addresses = CreateChild(FWindow, kPanelClass, 0, idPnlAddresses, nullptr);
  CreateChild(Addresses, L"STATIC", Label, idLblNoAddress, Text);
  CreateChild(FWindow, L"STATIC", Wrapping, idLblPortNote, Text);
  const HWND Group = CreateChild(FWindow, L"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN, idGrpPairing, Text);
  SetWindowSubclass(Group, GroupBoxProc, 0, 0);
  CreateChild(Group, L"STATIC", SS_CENTER | SS_NOPREFIX, idLblCode, FFonts.Code.Get());
  const HWND CodeButtons = CreateChild(Group, kPanelClass, 0, idPnlCodeButtons, nullptr);
  CreateChild(CodeButtons, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, idBtnCopyCode, Text);
  CreateChild(CodeButtons, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, idBtnNewCode, Text);
  CreateChild(Group, L"STATIC", Wrapping, idLblHint, Text);
  CreateChild(FWindow, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, idChkAutostart, Text);
  CreateChild(FWindow, L"STATIC", Label | SS_ENDELLIPSIS, idLblLastRequest, Text);
  CreateChild(FWindow, L"STATIC", Wrapping, idLblFooter, FFonts.Footer.Get());
  // Hidden until needed.
  ::ShowWindow(Control(idLblPortNote), SW_HIDE);
  ::ShowWindow(Control(idLblLastRequest), SW_HIDE);

  FToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FWindow, nullptr, FInstance,
                             nullptr);
  SendMessageW(FToolTip, TTM_SETMAXTIPWIDTH, 0, S(400));
  AddTool(Control(idLblStatus), L"");
}

void TMainView::ApplyFonts() {
  auto Set = [](HWND Control, const TFont& Font) {
    SendMessageW(Control, WM_SETFONT, reinterpret_cast<WPARAM>(Font.Get()), TRUE);
  };
  for (int Id = idPnlTop; Id <= idLblFooter; ++Id) Set(FControls[Id - idPnlTop], FFonts.Text);
  Set(Control(idLblTitle), FFonts.Title);
  Set(Control(idLblName), FFonts.Name);
  Set(Control(idLblCode), FFonts.Code);
  Set(Control(idLblFooter), FFonts.Footer);
  for (const TRowWindows& Row : FRows) {
    Set(Row.Button, FFonts.Text);
    Set(Row.Address, FFonts.Address);
    Set(Row.Interface, FFonts.Text);
  }
}

void TMainView::AddTool(HWND Control, const std::wstring& Text) {
  TOOLINFOW Tool{};
  Tool.cbSize = sizeof Tool;
  Tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  Tool.hwnd = GetParent(Control);
  Tool.uId = reinterpret_cast<UINT_PTR>(Control);
  Tool.lpszText = const_cast<wchar_t*>(Text.c_str());
  SendMessageW(FToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
}

// ---- What the form asks ----

HWND TMainView::ControlOf(TMainControl Which) const {
  switch (Which) {
    case C::frmMain: return FWindow;
    case C::imgIcon: return Control(idImgIcon);
    case C::lblTitle: return Control(idLblTitle);
    case C::shpStatus: return Control(idShpStatus);
    case C::lblStatus: return Control(idLblStatus);
    case C::lblEnabled: return Control(idLblEnabled);
    case C::tglEnabled: return Control(idTglEnabled);
    case C::lblNameCaption: return Control(idLblNameCaption);
    case C::lblName: return Control(idLblName);
    case C::lblAddrCaption: return Control(idLblAddrCaption);
    case C::lblPortNote: return Control(idLblPortNote);
    case C::grpPairing: return Control(idGrpPairing);
    case C::lblCode: return Control(idLblCode);
    case C::btnCopyCode: return Control(idBtnCopyCode);
    case C::btnNewCode: return Control(idBtnNewCode);
    case C::lblHint: return Control(idLblHint);
    case C::chkAutostart: return Control(idChkAutostart);
    case C::lblLastRequest: return Control(idLblLastRequest);
    case C::lblFooter: return Control(idLblFooter);
    // The tray menu's items, and lblIcmpNote: ICMP through the IP Helper needs
    // no right, so Windows never shows the note.
    default: return nullptr;
  }
}

void TMainView::SetText(TMainControl Which, const std::string& Text) {
  const std::wstring Wide = Utf8ToWide(Text);
  switch (Which) {
    case C::miStatus: FMenuTexts[0] = Wide; return;
    case C::miCopyCode: FMenuTexts[1] = Wide; return;
    case C::miEnabled: FMenuTexts[2] = Wide; return;
    case C::miShow: FMenuTexts[3] = Wide; return;
    case C::miQuit: FMenuTexts[4] = Wide; return;
    default: break;
  }
  const HWND Window = ControlOf(Which);
  if (!Window) return;
  if (std::find(FLive.begin(), FLive.end(), Window) == FLive.end()) {
    SetWindowTextW(Window, Wide.c_str());
  } else if (TScreenDc::WindowText(Window) != Wide) {
    // Only a new text is news.
    SetWindowTextW(Window, Wide.c_str());
    AnnounceText(Window);
  }
}

void TMainView::SetAccessible(TMainControl Which, const TAccessible& Accessible) {
  const HWND Window = ControlOf(Which);
  if (!Window) return;
  if (!Accessible.Name.empty()) TAccessibleControl(Window).SetName(Utf8ToWide(Accessible.Name));
  // The switch is an owner-drawn button: it tells its state itself.
  if (Which == C::tglEnabled) TAccessibleControl(Window).SetCheckButton(FToggleOn);
  if (Accessible.Hidden) TAccessibleControl(Window).SetDecorative();
  if (Accessible.Live) {
    MakeLiveRegion(Window);
    FLive.push_back(Window);
  }
}

void TMainView::SetHint(TMainControl Which, const std::string& Text) {
  const HWND Window = ControlOf(Which);
  if (!Window) return;
  const std::wstring Wide = Utf8ToWide(Text);
  TOOLINFOW Tool{};
  Tool.cbSize = sizeof Tool;
  Tool.hwnd = GetParent(Window);
  Tool.uId = reinterpret_cast<UINT_PTR>(Window);
  Tool.lpszText = const_cast<wchar_t*>(Wide.c_str());
  SendMessageW(FToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&Tool));
}

void TMainView::SetVisible(TMainControl Which, bool Visible) {
  if (Which == C::lblPortNote) FPortNote = Visible;
  if (Which == C::lblLastRequest) FLastRequest = Visible;
  const HWND Window = ControlOf(Which);
  if (!Window) return;
  // Its own style: the window as a whole may be hidden in the tray.
  const bool Appears = Visible && !(GetWindowLongPtrW(Window, GWL_STYLE) & WS_VISIBLE);
  ::ShowWindow(Window, Visible ? SW_SHOW : SW_HIDE);
  // A live text that appears (the port note, the first request) is news too.
  if (Appears && std::find(FLive.begin(), FLive.end(), Window) != FLive.end()) AnnounceText(Window);
}

void TMainView::SetChecked(TMainControl Which, bool Checked) {
  switch (Which) {
    case C::tglEnabled:
      FToggleOn = Checked;
      TAccessibleControl(Control(idTglEnabled)).SetCheckButton(Checked);
      InvalidateRect(Control(idTglEnabled), nullptr, FALSE);
      break;
    case C::chkAutostart:
      SendMessageW(Control(idChkAutostart), BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case C::miEnabled:
      FTrayEnabled = Checked;
      break;
    default:
      break;
  }
}

void TMainView::SetStatusDot(TStatusKind Kind) {
  FDot = Kind;
  InvalidateRect(Control(idShpStatus), nullptr, FALSE);
}

void TMainView::ReadColors() {
  TSystemColors System;
  auto Sys = [](int Index) {
    const COLORREF C = GetSysColor(Index);
    return static_cast<TRgb>(GetRValue(C) << 16 | GetGValue(C) << 8 | GetBValue(C));
  };
  System.Window = Sys(COLOR_WINDOW);
  System.WindowText = Sys(COLOR_WINDOWTEXT);
  System.GrayText = Sys(COLOR_GRAYTEXT);
  System.Highlight = Sys(COLOR_HIGHLIGHT);
  System.HighlightText = Sys(COLOR_HIGHLIGHTTEXT);
  HIGHCONTRASTW Contrast{};
  Contrast.cbSize = sizeof Contrast;
  System.HighContrast =
      SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof Contrast, &Contrast, 0) && (Contrast.dwFlags & HCF_HIGHCONTRASTON);
  FColors = MainColors(System);
}

void TMainView::DestroyRows() {
  for (const TRowWindows& Row : FRows) {
    for (HWND Label : {Row.Address, Row.Interface}) {
      TOOLINFOW Tool{};
      Tool.cbSize = sizeof Tool;
      Tool.hwnd = Row.Panel;
      Tool.uId = reinterpret_cast<UINT_PTR>(Label);
      SendMessageW(FToolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
    }
    DestroyWindow(Row.Panel);
  }
  FRows.clear();
  FRowAddresses.clear();
}

void TMainView::SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) {
  // Keyboard focus on a row's button would go with it: it moves to the
  // toggle, the control before the rows.
  const bool HadFocus = !FRows.empty() && IsChild(Control(idPnlAddresses), GetFocus());
  DestroyRows();
  const HWND Panel = Control(idPnlAddresses);
  const std::wstring Copy = Utf8ToWide(UiText(TextCopy));
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    const int Row = static_cast<int>(I);
    TRowWindows Windows{};
    Windows.Panel = CreateChild(Panel, kPanelClass, 0, RowControlId(Row, rpPanel), nullptr);
    Windows.Button =
        CreateChild(Windows.Panel, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, RowControlId(Row, rpButton), FFonts.Text.Get());
    Windows.Address = CreateChild(Windows.Panel, L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY,
                                  RowControlId(Row, rpAddress), FFonts.Address.Get());
    Windows.Interface = CreateChild(Windows.Panel, L"STATIC",
                                    SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS | SS_NOTIFY,
                                    RowControlId(Row, rpInterface), FFonts.Text.Get());
    const std::wstring Address = Utf8ToWide(Rows[I].Address);
    const std::wstring Interface = Utf8ToWide(Rows[I].InterfaceName);
    SetWindowTextW(Windows.Button, Copy.c_str());
    TAccessibleControl(Windows.Button).SetName(Utf8ToWide(Rows[I].CopyName));
    SetWindowTextW(Windows.Address, Address.c_str());
    SetWindowTextW(Windows.Interface, Interface.c_str());
    // The interface's whole name, also where the label cuts it.
    AddTool(Windows.Address, Interface);
    AddTool(Windows.Interface, Interface);
    FRows.push_back(Windows);
    FRowAddresses.push_back(Address);
  }
  const HWND NoAddress = Control(idLblNoAddress);
  SetWindowTextW(NoAddress, Utf8ToWide(Empty).c_str());
  ::ShowWindow(NoAddress, FRows.empty() ? SW_SHOW : SW_HIDE);
  if (HadFocus) SetFocus(Control(idTglEnabled));
}

void TMainView::SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) {
  HWND Window = nullptr;
  if (Button.Row < 0)
    Window = Control(idBtnCopyCode);
  else if (static_cast<std::size_t>(Button.Row) < FRows.size())
    Window = FRows[static_cast<std::size_t>(Button.Row)].Button;
  if (!Window) return;
  SetWindowTextW(Window, Utf8ToWide(Caption).c_str());
  if (!Name.empty()) TAccessibleControl(Window).SetName(Utf8ToWide(Name));
}

void TMainView::MoveControl(HWND Window, const TRect& Rect) {
  SetWindowPos(Window, nullptr, Rect.Left, Rect.Top, Rect.Width, Rect.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainView::UpdateLayout() {
  const TScreenDc Dc;
  const TLayoutWidths Widths = LayoutWidths(static_cast<int>(FDpi));
  TLayoutInput In;
  In.Dpi = static_cast<int>(FDpi);
  In.TitleLine = Dc.LineHeight(FFonts.Title.Get());
  In.TextLine = Dc.LineHeight(FFonts.Text.Get());
  In.NameLine = Dc.LineHeight(FFonts.Name.Get());
  In.CodeLine = Dc.LineHeight(FFonts.Code.Get());
  // The check box: its box or its text, whichever is higher, and a pixel of
  // room above and below.
  In.CheckBox = std::max(In.TextLine, GetSystemMetricsForDpi(SM_CYMENUCHECK, FDpi)) + S(2);
  In.HintHeight = Dc.WrappedHeight(FFonts.Text.Get(), Control(idLblHint), Widths.Pairing);
  In.FooterHeight = Dc.WrappedHeight(FFonts.Footer.Get(), Control(idLblFooter), Widths.Content);
  In.EnabledWidth = Dc.LineWidth(FFonts.Text.Get(), TScreenDc::WindowText(Control(idLblEnabled)));
  In.PortNote = FPortNote;
  if (FPortNote) In.PortNoteHeight = Dc.WrappedHeight(FFonts.Text.Get(), Control(idLblPortNote), Widths.Content);
  In.AddressRows = static_cast<int>(FRows.size());
  In.LastRequest = FLastRequest;
  const TMainLayout L = LayoutMainForm(In);

  MoveControl(Control(idPnlTop), L.pnlTop);
  MoveControl(Control(idImgIcon), L.imgIcon);
  MoveControl(Control(idLblTitle), L.lblTitle);
  MoveControl(Control(idShpStatus), L.shpStatus);
  MoveControl(Control(idLblStatus), L.lblStatus);
  MoveControl(Control(idLblEnabled), L.lblEnabled);
  MoveControl(Control(idTglEnabled), L.tglEnabled);
  MoveControl(Control(idBvlTop), L.bvlTop);
  MoveControl(Control(idLblNameCaption), L.lblNameCaption);
  MoveControl(Control(idLblName), L.lblName);
  MoveControl(Control(idLblAddrCaption), L.lblAddrCaption);
  MoveControl(Control(idPnlAddresses), L.pnlAddresses);
  MoveControl(Control(idLblNoAddress), L.lblNoAddress);
  if (FPortNote) MoveControl(Control(idLblPortNote), L.lblPortNote);
  MoveControl(Control(idGrpPairing), L.grpPairing);
  MoveControl(Control(idLblCode), L.lblCode);
  MoveControl(Control(idPnlCodeButtons), L.pnlCodeButtons);
  MoveControl(Control(idBtnCopyCode), L.btnCopyCode);
  MoveControl(Control(idBtnNewCode), L.btnNewCode);
  MoveControl(Control(idLblHint), L.lblHint);
  MoveControl(Control(idChkAutostart), L.chkAutostart);
  if (FLastRequest) MoveControl(Control(idLblLastRequest), L.lblLastRequest);
  MoveControl(Control(idLblFooter), L.lblFooter);

  const int AddressLine = Dc.LineHeight(FFonts.Address.Get());
  for (std::size_t I = 0; I < FRows.size(); ++I) {
    const TAddressRowLayout R =
        LayoutAddressRow(In.Dpi, static_cast<int>(I), L.pnlAddresses.Width,
                         Dc.LineWidth(FFonts.Address.Get(), FRowAddresses[I]), AddressLine, In.TextLine);
    MoveControl(FRows[I].Panel, R.Row);
    MoveControl(FRows[I].Button, R.Button);
    MoveControl(FRows[I].Address, R.Address);
    MoveControl(FRows[I].Interface, R.Interface);
  }

  // The frame at the DPI the system draws it with (the same as FDpi once a
  // move to another monitor has completed).
  RECT Frame{0, 0, L.ClientWidth, L.ClientHeight};
  const UINT FrameDpi = GetDpiForWindow(FWindow);
  AdjustWindowRectExForDpi(&Frame, kWindowStyle, FALSE, kWindowExStyle, FrameDpi ? FrameDpi : FDpi);
  SetWindowPos(FWindow, nullptr, 0, 0, Frame.right - Frame.left, Frame.bottom - Frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainView::SetTrayTooltip(const std::string& Text) { FTray->SetTip(Utf8ToWide(Text)); }

void TMainView::SetTrayIconVisible(bool Visible) { FTray->SetVisible(Visible); }

void TMainView::SetWaitCursor(bool Waiting) {
  FWaiting += Waiting ? 1 : -1;
  // The thread is busy until the cursor goes back: set it now, not on the
  // next WM_SETCURSOR.
  SetCursor(LoadCursorW(nullptr, FWaiting > 0 ? IDC_WAIT : IDC_ARROW));
}

bool TMainView::Confirm(const std::string& Text) {
  // Title and buttons are German whatever the language of the question.
  const std::wstring Question = Utf8ToWide(Text);
  const TASKDIALOG_BUTTON Buttons[] = {{IDYES, L"&Ja"}, {IDNO, L"&Nein"}};
  TASKDIALOGCONFIG Config{};
  Config.cbSize = sizeof Config;
  Config.hwndParent = IsWindowVisible(FWindow) ? FWindow : nullptr;
  Config.hInstance = FInstance;
  // Escape and the close box answer No, like the default button.
  Config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_USE_HICON_MAIN;
  Config.pszWindowTitle = L"Best\u00e4tigen";
  Config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
  Config.pszContent = Question.c_str();
  Config.cButtons = static_cast<UINT>(std::size(Buttons));
  Config.pButtons = Buttons;
  Config.nDefaultButton = IDNO;
  int Pressed = IDNO;
  if (FAILED(TaskDialogIndirect(&Config, &Pressed, nullptr, nullptr))) return false;
  return Pressed == IDYES;
}

void TMainView::CopyToClipboard(const std::string& Text) {
  const std::wstring Wide = Utf8ToWide(Text);
  // Another program may hold the clipboard for a moment.
  bool Open = false;
  for (int Try = 0; Try < 10 && !(Open = OpenClipboard(FWindow)); ++Try) Sleep(10);
  if (!Open) return;
  EmptyClipboard();
  const std::size_t Bytes = (Wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Bytes)) {
    std::copy_n(Wide.c_str(), Wide.size() + 1, static_cast<wchar_t*>(GlobalLock(Memory)));
    GlobalUnlock(Memory);
    // The clipboard owns the memory once it took it.
    if (!SetClipboardData(CF_UNICODETEXT, Memory)) GlobalFree(Memory);
  }
  CloseClipboard();
}

void TMainView::ReportError(const std::string& Message) {
  const std::wstring Title = TScreenDc::WindowText(FWindow);
  MessageBoxW(IsWindowVisible(FWindow) ? FWindow : nullptr, Utf8ToWide(Message).c_str(), Title.c_str(),
              MB_OK | MB_ICONERROR);
}

void TMainView::CenterOnScreen() {
  MONITORINFO Monitor{};
  Monitor.cbSize = sizeof Monitor;
  GetMonitorInfoW(MonitorFromWindow(FWindow, MONITOR_DEFAULTTOPRIMARY), &Monitor);
  RECT Frame;
  GetWindowRect(FWindow, &Frame);
  const RECT& Work = Monitor.rcWork;
  const int Width = Frame.right - Frame.left, Height = Frame.bottom - Frame.top;
  SetWindowPos(FWindow, nullptr, Work.left + (Work.right - Work.left - Width) / 2,
               Work.top + std::max(0L, (Work.bottom - Work.top - Height) / 2), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainView::ShowWindow() {
  if (!FShownOnce) {
    FShownOnce = true;
    CenterOnScreen();
  }
  ::ShowWindow(FWindow, IsIconic(FWindow) ? SW_RESTORE : SW_SHOW);
  BringWindowToTop(FWindow);
  SetForegroundWindow(FWindow);
}

void TMainView::HideWindow() { ::ShowWindow(FWindow, SW_HIDE); }

void TMainView::CloseWindow() { PostMessageW(FWindow, WM_CLOSE, 0, 0); }

void TMainView::StartTimer(TMainTimer Timer, uint32_t Ms) {
  // The same identifier again restarts the timer.
  SetTimer(FWindow, Timer == TMainTimer::tmrStatus ? kStatusTimerId : kCopyTimerId, Ms, nullptr);
}

void TMainView::StopTimer(TMainTimer Timer) {
  KillTimer(FWindow, Timer == TMainTimer::tmrStatus ? kStatusTimerId : kCopyTimerId);
}

// ---- Messages ----

int TMainView::Run() {
  MSG Message{};
  while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
    // Tab, Space and the access keys of the controls.
    if (IsDialogMessageW(FWindow, &Message)) continue;
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
  return static_cast<int>(Message.wParam);
}

LRESULT CALLBACK TMainView::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    auto* View = static_cast<TMainView*>(reinterpret_cast<const CREATESTRUCTW*>(LParam)->lpCreateParams);
    View->FWindow = Window;
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(View));
  }
  auto* View = reinterpret_cast<TMainView*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  return View ? View->HandleMessage(Message, WParam, LParam) : DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT TMainView::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  if (FShowMessage != 0 && Message == FShowMessage) {
    if (FForm) FForm->ShowRequested();
    return 1;
  }
  if (FQuitMessage != 0 && Message == FQuitMessage) {
    if (FForm) FForm->miQuitClick();
    return 1;
  }
  if (FTray && FTray->TaskbarCreatedMessage() != 0 && Message == FTray->TaskbarCreatedMessage()) {
    FTray->ShellRestarted();
    return 0;
  }
  switch (Message) {
    case WM_COMMAND:
      Command(LOWORD(WParam), HIWORD(WParam));
      return 0;
    case WM_DRAWITEM:
      DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(LParam));
      return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ControlColor(reinterpret_cast<HDC>(WParam), reinterpret_cast<HWND>(LParam));
    case WM_TIMER:
      if (FForm) FForm->TimerFired(WParam == kStatusTimerId ? TMainTimer::tmrStatus : TMainTimer::tmrCopy);
      return 0;
    case kTrayMessage:
      if (!FForm) return 0;
      switch (LOWORD(LParam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
          FForm->TrayIconClick();
          break;
        case WM_CONTEXTMENU:
          OpenTrayMenu({GET_X_LPARAM(WParam), GET_Y_LPARAM(WParam)});
          break;
      }
      return 0;
    case WM_CLOSE:
      // The close box, Alt+F4 and the system menu hide the window; only a
      // quit (tray menu, end of session) ends the message loop.
      if (!FForm || FForm->FormCloseQuery()) {
        ::ShowWindow(FWindow, SW_HIDE);
        PostQuitMessage(0);
      }
      return 0;
    case WM_QUERYENDSESSION:
      if (FForm) FForm->QueryEndSession();
      return TRUE;
    case WM_ENDSESSION:
      if (WParam) {
        // Windows ends the process once this returns: the announcement is
        // withdrawn and the server stopped here.
        if (FSessionEnd) FSessionEnd();
        ExitProcess(0);
      }
      if (FForm) FForm->EndSessionCancelled();
      return 0;
    case WM_DPICHANGED:
      DpiChanged(HIWORD(WParam), reinterpret_cast<const RECT*>(LParam));
      return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
      // High contrast switched on or off, or other colours: everything is
      // drawn again in the new ones. Common controls learn of new colours
      // only from their top-level window.
      ReadColors();
      if (Message == WM_SYSCOLORCHANGE) SendMessageW(FToolTip, WM_SYSCOLORCHANGE, 0, 0);
      RedrawWindow(FWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
      break;
    case WM_SETCURSOR:
      if (FWaiting > 0) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(WParam) == WA_INACTIVE) FFocus = GetFocus();
      break;
    case WM_SETFOCUS: {
      // Back to the control that had the focus, else the first one.
      const HWND Focus = FFocus && IsChild(FWindow, FFocus) ? FFocus : GetNextDlgTabItem(FWindow, nullptr, FALSE);
      if (Focus) SetFocus(Focus);
      return 0;
    }
  }
  return DefWindowProcW(FWindow, Message, WParam, LParam);
}

void TMainView::Command(int Id, int Code) {
  if (!FForm) return;
  // An owner-drawn button reports a quick second click as a double click.
  if (Code != BN_CLICKED && !(Id == idTglEnabled && Code == BN_DOUBLECLICKED)) return;
  switch (Id) {
    case idTglEnabled:
      FToggleOn = !FToggleOn;
      TAccessibleControl(Control(idTglEnabled)).SetCheckButton(FToggleOn);
      InvalidateRect(Control(idTglEnabled), nullptr, FALSE);
      FForm->tglEnabledClick(FToggleOn);
      return;
    case idChkAutostart:
      FForm->chkAutostartClick(SendMessageW(Control(idChkAutostart), BM_GETCHECK, 0, 0) == BST_CHECKED);
      return;
    case idBtnCopyCode:
      FForm->btnCopyCodeClick(C::btnCopyCode);
      return;
    case idBtnNewCode:
      FForm->btnNewCodeClick();
      return;
    default:
      if (Id >= idRowFirst && (Id - idRowFirst) % idRowStride == rpButton)
        FForm->AddressCopyClick((Id - idRowFirst) / idRowStride);
      return;
  }
}

LRESULT TMainView::ControlColor(HDC Dc, HWND Window) {
  const int Id = GetDlgCtrlID(Window);
  TRgb Color = FColors.Text;
  if (Id == idLblPortNote)
    Color = FColors.Note;
  else if (IsGreyLabel(Id))
    Color = FColors.GreyText;
  SetTextColor(Dc, ToColorRef(Color));
  SetBkColor(Dc, GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

void TMainView::DrawItem(const DRAWITEMSTRUCT& Item) {
  const HDC Dc = Item.hDC;
  const RECT& R = Item.rcItem;
  FillRect(Dc, &R, GetSysColorBrush(COLOR_WINDOW));
  switch (Item.CtlID) {
    case idImgIcon: {
      // Loaded at the control's size; centred, unscaled.
      if (!FBigIcon) FBigIcon = LoadMainIcon(FInstance, R.right - R.left);
      if (FBigIcon) DrawIconEx(Dc, R.left, R.top, FBigIcon.Get(), 0, 0, 0, nullptr, DI_NORMAL);
      return;
    }
    case idShpStatus:
      FillEllipse(Dc, R.left, R.top, std::min(R.right - R.left, R.bottom - R.top), ToColorRef(FColors.DotColor(FDot)));
      return;
    case idTglEnabled: {
      // The track, a pixel inside the control so that the focus rectangle
      // fits around it; the thumb at the right when on.
      const TToggleColors& Colors = FColors.Toggle(FToggleOn);
      const COLORREF Frame = ToColorRef(Colors.Frame), Track = ToColorRef(Colors.Track);
      const COLORREF Thumb = ToColorRef(Colors.Thumb);
      RECT T = R;
      InflateRect(&T, -S(1), -S(1));
      const int Height = T.bottom - T.top;
      TPen Pen(CreatePen(PS_SOLID, std::max(1, S(1)), Frame));
      TBrush Brush(CreateSolidBrush(Track));
      const HGDIOBJ OldPen = SelectObject(Dc, Pen.Get());
      const HGDIOBJ OldBrush = SelectObject(Dc, Brush.Get());
      RoundRect(Dc, T.left, T.top, T.right, T.bottom, Height, Height);
      SelectObject(Dc, OldBrush);
      SelectObject(Dc, OldPen);
      const int Gap = S(4);
      const int Size = Height - 2 * Gap;
      FillEllipse(Dc, FToggleOn ? T.right - Gap - Size : T.left + Gap, T.top + Gap, Size, Thumb);
      if ((Item.itemState & ODS_FOCUS) && !(Item.itemState & ODS_NOFOCUSRECT)) DrawFocusRect(Dc, &R);
      return;
    }
  }
}

void TMainView::DpiChanged(UINT Dpi, const RECT* Suggested) {
  FDpi = Dpi;
  const TFonts Old = std::move(FFonts);  // in use until the controls have the new ones
  MakeFonts();
  ApplyFonts();
  SendMessageW(FToolTip, TTM_SETMAXTIPWIDTH, 0, S(400));
  FBigIcon.Reset();  // loaded again at the new size when painted
  InvalidateRect(FWindow, nullptr, TRUE);
  // Windows suggests where the window goes; its size follows the layout.
  if (Suggested)
    SetWindowPos(FWindow, nullptr, Suggested->left, Suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (FForm) FForm->DpiChanged();
  UpdateLayout();
}

void TMainView::OpenTrayMenu(POINT At) {
  FForm->pmTrayPopup();
  const HMENU Menu = CreatePopupMenu();
  if (!Menu) return;
  AppendMenuW(Menu, MF_STRING | MF_GRAYED, idMiStatus, MenuText(FMenuTexts[0]).c_str());
  AppendMenuW(Menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(Menu, MF_STRING, idMiCopyCode, MenuText(FMenuTexts[1]).c_str());
  AppendMenuW(Menu, MF_STRING | (FTrayEnabled ? MF_CHECKED : MF_UNCHECKED), idMiEnabled,
              MenuText(FMenuTexts[2]).c_str());
  AppendMenuW(Menu, MF_STRING, idMiShow, MenuText(FMenuTexts[3]).c_str());
  AppendMenuW(Menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(Menu, MF_STRING, idMiQuit, MenuText(FMenuTexts[4]).c_str());
  SetMenuDefaultItem(Menu, idMiShow, FALSE);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(FWindow);
  const UINT Align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const UINT Chosen = static_cast<UINT>(
      TrackPopupMenuEx(Menu, Align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, At.x, At.y,
                       FWindow, nullptr));
  PostMessageW(FWindow, WM_NULL, 0, 0);
  DestroyMenu(Menu);
  if (!FForm) return;
  switch (Chosen) {
    case idMiCopyCode: FForm->btnCopyCodeClick(C::miCopyCode); break;
    case idMiEnabled: FForm->miEnabledClick(); break;
    case idMiShow: FForm->miShowClick(); break;
    case idMiQuit: FForm->miQuitClick(); break;
    default: break;
  }
}

}  // namespace ostrel::win32
