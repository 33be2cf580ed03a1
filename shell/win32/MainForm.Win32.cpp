/*
 * The main form's Windows side: it builds the window and its child controls from the style table,
 * carries out what the attached form asks through IMainView, and sends clicks, timers and window
 * messages back to that form. WindowProc finds the view through GWLP_USERDATA and passes each
 * message to HandleMessage, which goes on to Command, DrawItem, ControlColor or DpiChanged; these
 * map a control identifier back to its table entry with ControlAt. FControls, FRows and FLive hold
 * the window handles; FToggleOn, FDot and FColors hold what the owner-drawn controls paint. The
 * constructor's order matters: the window, then colours, controls, tooltip and tray, and only then
 * ApplyDpi, which needs all of them, and SetAddressRows and UpdateLayout in turn need the fonts
 * that ApplyDpi made.
 */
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
#include "shell/MainForm.h"
#include "shell/win32/Accessible.Win32.h"
#include "shell/win32/Ids.Win32.h"
#include "shell/win32/Tray.Win32.h"

namespace ostrel::win32 {
namespace {

using C = TMainControl;

// The frame has no sizing border and no maximize box. UpdateLayout passes these same two styles to
// AdjustWindowRectExForDpi to turn the layout's client size into a window size, so they must match
// what CreateWindowExW gets. WS_EX_CONTROLPARENT lets IsDialogMessageW in Run move the focus into
// the panels' children.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

// The timers' identifiers (SetTimer, WM_TIMER).
constexpr UINT_PTR kStatusTimerId = 1, kCopyTimerId = 2;
// SetTimer and WM_TIMER use these identifiers; any timer other than tmrStatus gets the copy
// timer's identifier. HandleMessage compares wParam against the same two constants.
UINT_PTR TimerId(TMainTimer Timer) {
  switch (Timer) {
    case TMainTimer::tmrStatus: return kStatusTimerId;
    case TMainTimer::tmrCopy: break;
  }
  return kCopyTimerId;
}

// Tray menu items are not in FControls. SetText and SetChecked use this check to hand such items
// to the tray, and it scans TrayMenu on every call.
bool IsMenuItem(TMainControl Control) {
  const auto Items = TrayMenu();
  return std::any_of(Items.begin(), Items.end(), [Control](const TMenuItemStyle& Item) { return Item.Item == Control; });
}

void RegisterMainClass(HINSTANCE Instance, WNDPROC Procedure) {
  WNDCLASSEXW Main{};
  Main.cbSize = sizeof Main;
  Main.lpfnWndProc = Procedure;
  Main.hInstance = Instance;
  // At the system's DPI until the window sets its own (ApplyDpi).
  Main.hIcon = static_cast<HICON>(LoadImageW(Instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                             GetSystemMetrics(SM_CYICON), LR_SHARED));
  Main.hIconSm = static_cast<HICON>(LoadImageW(Instance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  Main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // COLOR_WINDOW + 1 is how a system colour is given as a class brush, so erasing uses the same
  // window colour that ControlColor and DrawItem paint with.
  Main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  Main.lpszClassName = kMainWindowClass;
  RegisterWindowClass(Main);
}

// Keeps the z-order, which is the tab order set by creation order, and does not activate the
// control.
void MoveControl(HWND Window, const TRect& Rect) {
  SetWindowPos(Window, nullptr, Rect.Left, Rect.Top, Rect.Width, Rect.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The TRUE makes the control repaint at once in the new font. ApplyDpi relies on this because the
// controls are already on screen.
void SetFont(HWND Window, HFONT Font) { SendMessageW(Window, WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE); }

}  // namespace

// ---- Creation ----

TMainView::TMainView(HINSTANCE Instance)
    : FCom(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))), FInstance(Instance) {
  // The classes must be registered before CreateWindowExW. Passing `this` as the creation
  // parameter lets WindowProc bind the view during WM_NCCREATE, before CreateWindowExW returns.
  RegisterMainClass(Instance, WindowProc);
  RegisterPanelClass(Instance);
  FWindow = CreateWindowExW(kWindowExStyle, kMainWindowClass, L"", kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            480, 600, nullptr, nullptr, Instance, this);
  if (!FWindow) throw ESystemError("CreateWindowExW", GetLastError());
  // GetDpiForWindow gives 0 when it fails; 96 is then used so that scaling never divides by or
  // multiplies with zero.
  FDpi = GetDpiForWindow(FWindow);
  if (FDpi == 0) FDpi = USER_DEFAULT_SCREEN_DPI;
  // Every process that registers the same name gets the same number, so another start can post
  // these requests. A 0 means registration failed, and HandleMessage then never matches the
  // message.
  FShowMessage = RegisterWindowMessageW(Utf8ToWide(kShowRequestName).c_str());
  FQuitMessage = RegisterWindowMessageW(Utf8ToWide(kQuitRequestName).c_str());
  // The colours come before the controls. The tooltip and tray must exist before ApplyDpi, which
  // sets the tooltip width and the tray icon.
  ReadColors();
  CreateControls();
  FTray = std::make_unique<TTrayIcon>(FWindow);
  ApplyDpi();
  // A second start may run with lower integrity; its show request must get
  // through all the same (a quit request from there must not).
  if (FShowMessage) ChangeWindowMessageFilterEx(FWindow, FShowMessage, MSGFLT_ALLOW, nullptr);
}

// The tray icon goes while the window it reports to still exists. DestroyWindow leads to
// WM_NCDESTROY, which clears FWindow. COM is released only if this thread set it up.
TMainView::~TMainView() {
  FTray.reset();
  if (FWindow) DestroyWindow(FWindow);
  if (FCom) CoUninitialize();
}

void TMainView::CreateControls() {
  // The table's order is the order of the stack and of the keyboard focus.
  for (const TControlStyle& Style : MainControls()) {
    // A parent is the window or a control already in FControls, so the table must list each parent
    // before its children.
    const HWND Parent = Style.Parent == C::frmMain ? FWindow : Control(Style.Parent);
    // ControlId is 100 plus the control's enum value. ControlAt maps it back in Command,
    // ControlColor and DrawItem.
    const HWND Child = CreateControl(Parent, FInstance, Style.Kind, Style.Fit, Style.Align, ControlId(Style.Control));
    if (Style.Hidden) ::ShowWindow(Child, SW_HIDE);
    FControls[Style.Control] = Child;
  }
  // The status label's tooltip starts empty; SetHint fills it.
  FToolTip = std::make_unique<TToolTip>(FWindow, FInstance);
  FToolTip->Add(Control(C::lblStatus), L"");
}

void TMainView::ApplyDpi() {
  // The old fonts and icons stay until the controls and the window have the
  // new ones.
  auto Fonts = std::make_unique<TFontSet>(static_cast<int>(FDpi));
  // SetFont is called with a redraw, so every table control shows the new font at once. Rows get
  // theirs from their part style.
  for (const TControlStyle& Style : MainControls()) SetFont(Control(Style.Control), Fonts->Get(Style.Font));
  for (std::size_t Row = 0; Row < FRows.size(); ++Row)
    for (const TRowPartStyle& Part : RowParts()) SetFont(RowPart(Row, Part.Part), Fonts->Get(Part.Font));
  FFonts = std::move(Fonts);
  FToolTip->SetMaxWidth(S(400));

  FBigIcon.Reset();  // loaded again at the new size when painted
  // The new icons are sent to the window before FWindowIcon and FWindowIconSmall let go of the old
  // ones, so the window never holds a released icon.
  TIcon Big = LoadMainIcon(FInstance, GetSystemMetricsForDpi(SM_CXICON, FDpi));
  TIcon Small = LoadMainIcon(FInstance, GetSystemMetricsForDpi(SM_CXSMICON, FDpi));
  if (Big) SendMessageW(FWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Big.Get()));
  if (Small) SendMessageW(FWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Small.Get()));
  FWindowIcon = std::move(Big);
  FWindowIconSmall = std::move(Small);
  FTray->SetIcon(LoadMainIcon(FInstance, GetSystemMetricsForDpi(SM_CXSMICON, FDpi)));
  // The whole window repaints so the owner-drawn dot, toggle and icon are drawn at the new size.
  InvalidateRect(FWindow, nullptr, TRUE);
}

// ---- What the form asks ----

HWND TMainView::Control(TMainControl Which) const {
  // frmMain is the window itself and is not kept in FControls. An unknown control gives nullptr,
  // which every setter checks before use.
  if (Which == C::frmMain) return FWindow;
  const auto Found = FControls.find(Which);
  return Found == FControls.end() ? nullptr : Found->second;
}

// FLive is filled only by SetAccessible with Live set; the search is linear.
bool TMainView::IsLive(HWND Window) const { return std::find(FLive.begin(), FLive.end(), Window) != FLive.end(); }

void TMainView::SetText(TMainControl Which, const std::string& Text) {
  const std::wstring Wide = Utf8ToWide(Text);
  if (IsMenuItem(Which)) return FTray->SetMenuText(Which, Wide);
  const HWND Window = Control(Which);
  if (!Window) return;
  // A label that is not live just takes the text. A live label announces only when its text
  // changes, so setting the same text again stays silent.
  if (!IsLive(Window)) {
    SetWindowTextW(Window, Wide.c_str());
  } else if (WindowText(Window) != Wide) {
    // Only a new text is news.
    SetWindowTextW(Window, Wide.c_str());
    AnnounceText(Window);
  }
}

// An empty name leaves the control's accessible name as it was.
void TMainView::SetAccessible(TMainControl Which, const TAccessible& Accessible) {
  const HWND Window = Control(Which);
  if (!Window) return;
  if (!Accessible.Name.empty()) TAccessibleControl(Window).SetName(Utf8ToWide(Accessible.Name));
  // The switch is an owner-drawn button: it tells its state itself.
  if (Which == C::tglEnabled) TAccessibleControl(Window).SetCheckButton(FToggleOn);
  if (Accessible.Hidden) TAccessibleControl(Window).SetDecorative();
  // Each call with Live set adds the window to FLive; SetText and SetVisible check that list
  // before announcing.
  if (Accessible.Live) {
    MakeLiveRegion(Window);
    FLive.push_back(Window);
  }
}

// Tooltip text for a control; an unknown control is ignored.
void TMainView::SetHint(TMainControl Which, const std::string& Text) {
  if (const HWND Window = Control(Which)) FToolTip->SetText(Window, Utf8ToWide(Text));
}

// Appears is read before ShowWindow, so it is true only on a change from hidden to shown.
void TMainView::SetVisible(TMainControl Which, bool Visible) {
  const HWND Window = Control(Which);
  if (!Window) return;
  // Its own style: the window as a whole may be hidden in the tray.
  const bool Appears = Visible && !(GetWindowLongPtrW(Window, GWL_STYLE) & WS_VISIBLE);
  ::ShowWindow(Window, Visible ? SW_SHOW : SW_HIDE);
  // A live text that appears (the port note, the first request) is news too.
  if (Appears && IsLive(Window)) AnnounceText(Window);
}

// The toggle is owner-drawn and keeps no state, so FToggleOn holds it and DrawItem paints from it.
// The check box keeps its own state through BM_SETCHECK. Any other control is ignored.
void TMainView::SetChecked(TMainControl Which, bool Checked) {
  if (IsMenuItem(Which)) return FTray->SetMenuChecked(Which, Checked);
  switch (Which) {
    case C::tglEnabled:
      FToggleOn = Checked;
      TAccessibleControl(Control(C::tglEnabled)).SetCheckButton(Checked);
      InvalidateRect(Control(C::tglEnabled), nullptr, FALSE);
      break;
    case C::chkAutostart:
      SendMessageW(Control(C::chkAutostart), BM_SETCHECK, Checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    default:
      break;
  }
}

// DrawItem reads the kind when painting; FALSE skips erasing because DrawItem fills the rectangle
// itself.
void TMainView::SetStatusDot(TStatusKind Kind) {
  FDot = Kind;
  InvalidateRect(Control(C::shpStatus), nullptr, FALSE);
}

void TMainView::ReadColors() {
  TSystemColors System;
  // Repacks COLORREF's 0x00BBGGRR as 0xRRGGBB; for example, pure red 0x000000FF becomes 0xFF0000.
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
  // High contrast counts only if the query succeeds and its flag is set.
  System.HighContrast =
      SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof Contrast, &Contrast, 0) && (Contrast.dwFlags & HCF_HIGHCONTRASTON);
  FColors = MainColors(System);
}

// The tooltips are removed before their windows go. Destroying a row's panel also destroys its
// button and labels, its children. FRows is then cleared so RowPart never indexes a destroyed row.
void TMainView::DestroyRows() {
  for (std::size_t Row = 0; Row < FRows.size(); ++Row) {
    for (TRowPart Label : {TRowPart::rpAddress, TRowPart::rpInterface}) FToolTip->Remove(RowPart(Row, Label));
    DestroyWindow(RowPart(Row, TRowPart::rpPanel));
  }
  FRows.clear();
}

void TMainView::SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) {
  // Keyboard focus on a row's button would go with it: it moves to the
  // toggle, the control before the rows.
  const bool HadFocus = !FRows.empty() && IsChild(Control(C::pnlAddresses), GetFocus());
  DestroyRows();
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    TRowWindows Windows{};
    for (const TRowPartStyle& Part : RowParts()) {
      // Only the panel's parent is pnlAddresses; the other parts take Windows[0], so RowParts must
      // list rpPanel first or those parts would get a null parent.
      const HWND Parent = Part.Part == TRowPart::rpPanel ? Control(C::pnlAddresses) : Windows[0];
      const HWND Child = CreateControl(Parent, FInstance, Part.Kind, Part.Fit, TTextAlign::taLeft,
                                       RowControlId(static_cast<int>(I), Part.Part));
      // The font comes from the current FFonts, so ApplyDpi must have run before any rows are
      // built.
      SendMessageW(Child, WM_SETFONT, reinterpret_cast<WPARAM>(FFonts->Get(Part.Font)), FALSE);
      Windows[static_cast<std::size_t>(Part.Part)] = Child;
    }
    // Pushed before the RowPart calls below, which read FRows[I].
    FRows.push_back(Windows);
    const HWND Button = RowPart(I, TRowPart::rpButton);
    SetWindowTextW(Button, Utf8ToWide(Rows[I].CopyCaption).c_str());
    TAccessibleControl(Button).SetName(Utf8ToWide(Rows[I].CopyName));
    const std::wstring Interface = Utf8ToWide(Rows[I].InterfaceName);
    SetWindowTextW(RowPart(I, TRowPart::rpAddress), Utf8ToWide(Rows[I].Address).c_str());
    SetWindowTextW(RowPart(I, TRowPart::rpInterface), Interface.c_str());
    // The interface's whole name, also where the label cuts it.
    for (TRowPart Label : {TRowPart::rpAddress, TRowPart::rpInterface}) FToolTip->Add(RowPart(I, Label), Interface);
  }
  // The empty-list text is always set but shown only when there are no rows.
  const HWND NoAddress = Control(C::lblNoAddress);
  SetWindowTextW(NoAddress, Utf8ToWide(Empty).c_str());
  ::ShowWindow(NoAddress, FRows.empty() ? SW_SHOW : SW_HIDE);
  if (HadFocus) SetFocus(Control(C::tglEnabled));
}

// A negative Row means the code's copy button. A row past FRows is ignored, since the rows may
// have been rebuilt. An empty Name keeps the previous accessible name.
void TMainView::SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) {
  HWND Window = nullptr;
  if (Button.Row < 0)
    Window = Control(C::btnCopyCode);
  else if (static_cast<std::size_t>(Button.Row) < FRows.size())
    Window = RowPart(static_cast<std::size_t>(Button.Row), TRowPart::rpButton);
  if (!Window) return;
  SetWindowTextW(Window, Utf8ToWide(Caption).c_str());
  if (!Name.empty()) TAccessibleControl(Window).SetName(Utf8ToWide(Name));
}

// The layout measures what the controls show right now, read back from the windows themselves.
std::string TMainView::TMetrics::Text(TMainControl Control) const {
  return WideToUtf8(WindowText(FView.Control(Control)));
}

// Reads the control's own style bit rather than IsWindowVisible, so a control counts as shown even
// while the window is hidden in the tray.
bool TMainView::TMetrics::Shown(TMainControl Control) const {
  return (GetWindowLongPtrW(FView.Control(Control), GWL_STYLE) & WS_VISIBLE) != 0;
}

std::vector<std::string> TMainView::TMetrics::RowAddresses() const {
  std::vector<std::string> Addresses;
  for (std::size_t Row = 0; Row < FView.FRows.size(); ++Row)
    Addresses.push_back(WideToUtf8(WindowText(FView.RowPart(Row, TRowPart::rpAddress))));
  return Addresses;
}

// The controls are placed at FDpi; the frame then follows the layout's client size, and only the
// size changes while the position stays.
void TMainView::UpdateLayout() {
  const TPlacement P = PlaceMainForm(TMetrics(*this), static_cast<int>(FDpi));
  for (const TControlStyle& Style : MainControls()) MoveControl(Control(Style.Control), P.Main.*Style.Place);
  for (std::size_t Row = 0; Row < FRows.size(); ++Row)
    for (const TRowPartStyle& Part : RowParts()) MoveControl(RowPart(Row, Part.Part), P.Rows[Row].*Part.Place);

  // The frame at the DPI the system draws it with (the same as FDpi once a
  // move to another monitor has completed).
  RECT Frame{0, 0, P.Main.ClientWidth, P.Main.ClientHeight};
  const UINT FrameDpi = GetDpiForWindow(FWindow);
  AdjustWindowRectExForDpi(&Frame, kWindowStyle, FALSE, kWindowExStyle, FrameDpi ? FrameDpi : FDpi);
  SetWindowPos(FWindow, nullptr, 0, 0, Frame.right - Frame.left, Frame.bottom - Frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainView::SetTrayTooltip(const std::string& Text) { FTray->SetTip(Utf8ToWide(Text)); }

void TMainView::SetTrayIconVisible(bool Visible) { FTray->SetVisible(Visible); }

// A counter lets waits nest: two true calls and one false call leave 1, and the cursor stays the
// wait cursor until it reaches 0.
void TMainView::SetWaitCursor(bool Waiting) {
  FWaiting += Waiting ? 1 : -1;
  // The thread is busy until the cursor goes back: set it now, not on the
  // next WM_SETCURSOR.
  SetCursor(LoadCursorW(nullptr, FWaiting > 0 ? IDC_WAIT : IDC_ARROW));
}

bool TMainView::Confirm(const TQuestion& Question) {
  const std::wstring Title = Utf8ToWide(Question.Title), Text = Utf8ToWide(Question.Text);
  const std::wstring Yes = Utf8ToWide(Question.Yes), No = Utf8ToWide(Question.No);
  const TASKDIALOG_BUTTON Buttons[] = {{IDYES, Yes.c_str()}, {IDNO, No.c_str()}};
  TASKDIALOGCONFIG Config{};
  Config.cbSize = sizeof Config;
  // With no owner while the window is hidden in the tray, the dialog is not tied to an invisible
  // window.
  Config.hwndParent = IsWindowVisible(FWindow) ? FWindow : nullptr;
  Config.hInstance = FInstance;
  // Escape and the close box answer No, like the default button.
  Config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_USE_HICON_MAIN;
  Config.pszWindowTitle = Title.c_str();
  Config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
  Config.pszContent = Text.c_str();
  Config.cButtons = static_cast<UINT>(std::size(Buttons));
  Config.pButtons = Buttons;
  Config.nDefaultButton = IDNO;
  // Starts as No, and a failure of TaskDialogIndirect also answers false.
  int Pressed = IDNO;
  if (FAILED(TaskDialogIndirect(&Config, &Pressed, nullptr, nullptr))) return false;
  return Pressed == IDYES;
}

void TMainView::CopyToClipboard(const std::string& Text) {
  const std::wstring Wide = Utf8ToWide(Text);
  // Another program may hold the clipboard for a moment.
  bool Open = false;
  // At most ten tries, 10 ms apart, about 100 ms in all before giving up silently.
  for (int Try = 0; Try < 10 && !(Open = OpenClipboard(FWindow)); ++Try) Sleep(10);
  if (!Open) return;
  EmptyClipboard();
  // Includes the terminating null: five characters take (5 + 1) × 2 = 12 bytes.
  const std::size_t Bytes = (Wide.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE, Bytes)) {
    auto* Target = static_cast<wchar_t*>(GlobalLock(Memory));
    bool Given = false;
    if (Target) {
      std::copy_n(Wide.c_str(), Wide.size() + 1, Target);
      GlobalUnlock(Memory);
      // The clipboard owns the memory once it took it.
      Given = SetClipboardData(CF_UNICODETEXT, Memory) != nullptr;
    }
    // Memory the clipboard did not take is freed here; memory it took is no longer this code's.
    if (!Given) GlobalFree(Memory);
  }
  CloseClipboard();
}

void TMainView::ReportError(const std::string& Message) {
  // The window's caption serves as the box's title.
  MessageBoxW(IsWindowVisible(FWindow) ? FWindow : nullptr, Utf8ToWide(Message).c_str(), WindowText(FWindow).c_str(),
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
  // The vertical offset is held at zero or more: with a 1040 px work area and an 1100 px window,
  // (1040 − 1100) / 2 = −30 becomes 0, so the top sits at Work.top.
  SetWindowPos(FWindow, nullptr, Work.left + (Work.right - Work.left - Width) / 2,
               Work.top + std::max(0L, (Work.bottom - Work.top - Height) / 2), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TMainView::ShowWindow() {
  // Centred only on the first show; later shows keep where the window was left.
  if (!FShownOnce) {
    FShownOnce = true;
    CenterOnScreen();
  }
  ::ShowWindow(FWindow, IsIconic(FWindow) ? SW_RESTORE : SW_SHOW);
  BringWindowToTop(FWindow);
  SetForegroundWindow(FWindow);
}

void TMainView::HideWindow() { ::ShowWindow(FWindow, SW_HIDE); }

// Posted, not sent, so it is handled after the current handler returns and goes through the
// WM_CLOSE branch.
void TMainView::CloseWindow() { PostMessageW(FWindow, WM_CLOSE, 0, 0); }

void TMainView::StartTimer(TMainTimer Timer, uint32_t Ms) {
  // The same identifier again restarts the timer.
  SetTimer(FWindow, TimerId(Timer), Ms, nullptr);
}

void TMainView::StopTimer(TMainTimer Timer) { KillTimer(FWindow, TimerId(Timer)); }

// ---- Messages ----

int TMainView::Run() {
  MSG Message{};
  // GetMessageW gives 0 on WM_QUIT and −1 on an error; either one ends the loop.
  while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
    // Tab, Space and the access keys of the controls.
    if (IsDialogMessageW(FWindow, &Message)) continue;
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
  // WM_QUIT's wParam is the code given to PostQuitMessage, 0 in this file.
  return static_cast<int>(Message.wParam);
}

LRESULT CALLBACK TMainView::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  // Messages before WM_NCCREATE find no view and go to DefWindowProcW.
  if (Message == WM_NCCREATE) {
    auto* View = static_cast<TMainView*>(reinterpret_cast<const CREATESTRUCTW*>(LParam)->lpCreateParams);
    View->FWindow = Window;
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(View));
  }
  auto* View = reinterpret_cast<TMainView*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (Message == WM_NCDESTROY) {
    // The last message the window gets: the view lets go of it, and nothing
    // finds the view through it any more.
    SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
    if (View) View->FWindow = nullptr;
    return DefWindowProcW(Window, Message, WParam, LParam);
  }
  return View ? View->HandleMessage(Message, WParam, LParam) : DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT TMainView::HandleMessage(UINT Message, WPARAM WParam, LPARAM LParam) {
  // Registered message numbers are not constants, so they cannot be case labels. The non-zero
  // check keeps a failed registration from matching WM_NULL, which is 0.
  if (FShowMessage != 0 && Message == FShowMessage) {
    if (FForm) FForm->ShowRequested();
    return 1;
  }
  if (FQuitMessage != 0 && Message == FQuitMessage) {
    if (FForm) FForm->miQuitClick();
    return 1;
  }
  // The shell sends this after a restart; the tray icon must then be added again.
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
    // The returned brush paints the control's background.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ControlColor(reinterpret_cast<HDC>(WParam), reinterpret_cast<HWND>(LParam));
    case WM_TIMER:
      // Only our own timers; a timer of the system's on this window is not
      // the form's.
      if (FForm && WParam == kStatusTimerId) FForm->TimerFired(TMainTimer::tmrStatus);
      if (FForm && WParam == kCopyTimerId) FForm->TimerFired(TMainTimer::tmrCopy);
      return 0;
    // The event is in LOWORD(LParam) and the anchor point in WParam, the layout of the shell's
    // version 4 tray callbacks.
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
    // TRUE lets the session end; the form only gets notice here.
    case WM_QUERYENDSESSION:
      if (FForm) FForm->SessionEnding();
      return TRUE;
    case WM_ENDSESSION:
      if (WParam) {
        // Windows ends the process once this returns: the announcement is
        // withdrawn and the server stopped here.
        if (FSessionEnd) FSessionEnd();
        ExitProcess(0);
      }
      // wParam is FALSE: the session end was cancelled.
      if (FForm) FForm->SessionContinues();
      return 0;
    case WM_DPICHANGED:
      // For this message HIWORD and LOWORD of wParam carry the same DPI, and lParam points to the
      // suggested window rectangle.
      DpiChanged(HIWORD(WParam), reinterpret_cast<const RECT*>(LParam));
      return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
      // High contrast switched on or off, or other colours: everything is
      // drawn again in the new ones.
      ReadColors();
      // Only WM_SYSCOLORCHANGE changes the tooltip's colours.
      if (Message == WM_SYSCOLORCHANGE) FToolTip->ColorsChanged();
      RedrawWindow(FWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
      // break, not return, so DefWindowProcW still sees the setting change.
      break;
    case WM_SETCURSOR:
      if (FWaiting > 0) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // The focus is saved on deactivation; WM_SETFOCUS below restores it.
      if (LOWORD(WParam) == WA_INACTIVE) FFocus = GetFocus();
      break;
    case WM_SETFOCUS: {
      // Back to the control that had the focus, else the first one.
      const HWND Focus = FFocus && IsChild(FWindow, FFocus) ? FFocus : GetNextDlgTabItem(FWindow, nullptr, FALSE);
      if (Focus) SetFocus(Focus);
      return 0;
    }
  }
  // Anything not handled above, including the cases that only break, goes to DefWindowProcW.
  return DefWindowProcW(FWindow, Message, WParam, LParam);
}

void TMainView::Command(int Id, int Code) {
  if (!FForm) return;
  const TControlAt At = ControlAt(Id);
  // An owner-drawn button reports a quick second click as a double click.
  const bool Toggle = At.Control == C::tglEnabled;
  // Only clicks count. For the toggle a double click counts as a click, so two quick presses flip
  // it twice.
  if (Code != BN_CLICKED && !(Toggle && Code == BN_DOUBLECLICKED)) return;
  // Row identifiers start at 1000. Id 1009 gives Row (9 / 4) = 2 and Part 9 % 4 = 1, the rpButton
  // of row 2.
  if (At.Row >= 0) {
    if (At.Part == TRowPart::rpButton) FForm->AddressCopyClick(At.Row);
    return;
  }
  if (!At.Control) return;
  switch (*At.Control) {
    case C::tglEnabled:
      // The state flips and is redrawn first; the form then gets the new value.
      SetChecked(C::tglEnabled, !FToggleOn);
      FForm->tglEnabledClick(FToggleOn);
      return;
    case C::chkAutostart:
      // The check box's state is read after the click, and that value goes to the form.
      FForm->chkAutostartClick(SendMessageW(Control(C::chkAutostart), BM_GETCHECK, 0, 0) == BST_CHECKED);
      return;
    case C::btnCopyCode:
      FForm->btnCopyCodeClick(C::btnCopyCode);
      return;
    case C::btnNewCode:
      FForm->btnNewCodeClick();
      return;
    default:
      return;
  }
}

// The colour role comes from the control's or the row part's style, with crText when the
// identifier matches neither. The background is always the window colour, and GetSysColorBrush's
// brush belongs to the system, so it is never deleted.
LRESULT TMainView::ControlColor(HDC Dc, HWND Window) {
  const TControlAt At = ControlAt(GetDlgCtrlID(Window));
  TColorRole Role = TColorRole::crText;
  if (At.Row >= 0)
    Role = RowPartStyle(At.Part).Color;
  else if (At.Control)
    Role = ControlStyle(*At.Control).Color;
  SetTextColor(Dc, ToColorRef(TextColor(FColors, Role)));
  SetBkColor(Dc, GetSysColor(COLOR_WINDOW));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

void TMainView::DrawItem(const DRAWITEMSTRUCT& Item) {
  const HDC Dc = Item.hDC;
  const RECT& R = Item.rcItem;
  // The whole item is cleared first, so each drawer paints onto the window colour.
  FillRect(Dc, &R, GetSysColorBrush(COLOR_WINDOW));
  const TControlAt At = ControlAt(static_cast<int>(Item.CtlID));
  if (!At.Control) return;
  switch (*At.Control) {
    case C::imgIcon:
      // Loaded at the control's size; centred, unscaled.
      if (!FBigIcon) FBigIcon = LoadMainIcon(FInstance, R.right - R.left);
      // A width and height of 0 draw the icon at its own size.
      if (FBigIcon) DrawIconEx(Dc, R.left, R.top, FBigIcon.Get(), 0, 0, 0, nullptr, DI_NORMAL);
      return;
    case C::shpStatus:
      DrawDot(Dc, R, ToColorRef(FColors.DotColor(FDot)));
      return;
    case C::tglEnabled:
      DrawToggle(Dc, R, static_cast<int>(FDpi), FToggleOn, FColors.Toggle(FToggleOn),
                 (Item.itemState & ODS_FOCUS) && !(Item.itemState & ODS_NOFOCUSRECT));
      return;
    default:
      return;
  }
}

// ApplyDpi runs before UpdateLayout because the layout measures text with the new fonts.
void TMainView::DpiChanged(UINT Dpi, const RECT* Suggested) {
  FDpi = Dpi;
  ApplyDpi();
  // Windows suggests where the window goes; its size follows the layout.
  if (Suggested)
    SetWindowPos(FWindow, nullptr, Suggested->left, Suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateLayout();
}

void TMainView::OpenTrayMenu(POINT At) {
  // The form updates the menu's items before it opens. The form is checked again after TrackMenu
  // because it may have been detached in the meantime.
  FForm->pmTrayPopup();
  const std::optional<TMainControl> Chosen = FTray->TrackMenu(At);
  // The form may have gone while the menu was open (the end of the session).
  if (Chosen && FForm) FForm->TrayMenuClick(*Chosen);
}

}  // namespace ostrel::win32
