// Drives the agent's window from outside, as a user's tools would see it:
// finds the window and its controls, reads their texts, states and
// rectangles, clicks, answers the confirmation, reads the clipboard. The GUI
// test under Wine (win32-gui-wine-test.py) runs one command per call:
//
//   wait visible|hidden|gone MS   until the window is in that state
//   dump                          the window as JSON (texts, rectangles on the
//                                 screen and in their parents, states)
//   layout DPI                    every rectangle against LayoutMainForm at DPI
//   click ID                      a click on control ID (BM_CLICK)
//   key ID VK                     a key pressed and released on control ID
//   close                         the close box (WM_SYSCOMMAND SC_CLOSE)
//   minimize                      the minimize box
//   confirm yes|no|enter MS       checks the confirmation box and answers it
//   clipboard                     the clipboard's Unicode text
//   tray-click left|right         a real click on the icon in Wine's tray
//   menu MS                       waits for an open menu; "menu-key VK" keys it
//   dpi N                         the window moved to a monitor of N DPI
//   endsession                    the end of the logon session
//   save-code CODE                stores CODE as the agent's code (screenshots
//                                 then show a made-up code, not a real one)
//   message MS                    waits for a message box titled "Ostrel
//                                 Agent", prints its texts and presses OK
//   access                        what a screen reader asks of each control
//                                 (Active Accessibility): name, role, state
//   events ID MS                  a click on control ID, then the accessibility
//                                 events of the agent for MS milliseconds
//
// Exit status 0 when the command did what it says, 1 when not, 2 on misuse.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/Platform.Win32.h"
#include "secure/Agent.Settings.h"
#include "shell/MainForm.Layout.h"
#include "shell/win32/MainForm.Win32.Ids.h"

namespace ostrel::win32 {
namespace {

HWND FindMain() { return FindWindowW(kMainWindowClass, nullptr); }

std::string Text(HWND Window) {
  wchar_t Buffer[1024] = {};
  // Cross-process WM_GETTEXT is copied by the system; a hung agent does not
  // hang the probe.
  DWORD_PTR Length = 0;
  if (!SendMessageTimeoutW(Window, WM_GETTEXT, std::size(Buffer), reinterpret_cast<LPARAM>(Buffer), SMTO_ABORTIFHUNG,
                           2000, &Length))
    return {};
  return WideToUtf8(std::wstring(Buffer, Length));
}

std::string Json(const std::string& Value) {
  std::string Out = "\"";
  for (unsigned char Ch : Value) {
    if (Ch == '"' || Ch == '\\') {
      Out += '\\';
      Out += static_cast<char>(Ch);
    } else if (Ch < 0x20) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04x", Ch);
      Out += Escape;
    } else {
      Out += static_cast<char>(Ch);
    }
  }
  return Out + "\"";
}

// A control's rectangle in its parent's client area, and on the screen.
struct TPlaced {
  HWND Window = nullptr;
  TRect InParent, OnScreen;
};

TPlaced Place(HWND Window) {
  TPlaced P;
  P.Window = Window;
  RECT R;
  GetWindowRect(Window, &R);
  P.OnScreen = {R.left, R.top, R.right - R.left, R.bottom - R.top};
  MapWindowPoints(nullptr, GetParent(Window), reinterpret_cast<POINT*>(&R), 2);
  P.InParent = {R.left, R.top, R.right - R.left, R.bottom - R.top};
  return P;
}

// Every child of the window by its control identifier, however deep.
std::map<int, TPlaced> Controls(HWND Main) {
  std::map<int, TPlaced> Found;
  EnumChildWindows(
      Main,
      [](HWND Child, LPARAM Param) -> BOOL {
        const int Id = GetDlgCtrlID(Child);
        if (Id > 0) (*reinterpret_cast<std::map<int, TPlaced>*>(Param))[Id] = Place(Child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&Found));
  return Found;
}

std::string RectJson(const TRect& R) {
  return "[" + std::to_string(R.Left) + "," + std::to_string(R.Top) + "," + std::to_string(R.Width) + "," +
         std::to_string(R.Height) + "]";
}

int Dump(HWND Main) {
  RECT Client;
  GetClientRect(Main, &Client);
  RECT Frame;
  GetWindowRect(Main, &Frame);
  const HDC Screen = GetDC(nullptr);
  const int LogPixels = GetDeviceCaps(Screen, LOGPIXELSX);
  ReleaseDC(nullptr, Screen);
  HIGHCONTRASTW Contrast{};
  Contrast.cbSize = sizeof Contrast;
  const bool HighContrast =
      SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof Contrast, &Contrast, 0) && (Contrast.dwFlags & HCF_HIGHCONTRASTON);
  std::printf("{\"highcontrast\":%s,", HighContrast ? "true" : "false");
  std::printf("\"caption\":%s,\"visible\":%s,\"iconic\":%s,\"dpi\":%u,\"logpixels\":%d,\"uilanguage\":%u,", Json(Text(Main)).c_str(),
              IsWindowVisible(Main) ? "true" : "false", IsIconic(Main) ? "true" : "false", GetDpiForWindow(Main),
              LogPixels,
              static_cast<unsigned>(GetUserDefaultUILanguage()));
  std::printf("\"client\":[%ld,%ld],\"frame\":[%ld,%ld,%ld,%ld],\"controls\":{", Client.right, Client.bottom,
              Frame.left, Frame.top, Frame.right - Frame.left, Frame.bottom - Frame.top);
  bool First = true;
  for (const auto& [Id, P] : Controls(Main)) {
    const LONG_PTR Style = GetWindowLongPtrW(P.Window, GWL_STYLE);
    std::printf("%s\"%d\":{\"parent\":%d,\"text\":%s,\"visible\":%s,\"enabled\":%s,\"checked\":%s,\"style\":%lld,\"rect\":%s,"
                "\"screen\":%s}",
                First ? "" : ",", Id, GetDlgCtrlID(GetParent(P.Window)), Json(Text(P.Window)).c_str(), IsWindowVisible(P.Window) ? "true" : "false",
                IsWindowEnabled(P.Window) ? "true" : "false",
                SendMessageW(P.Window, BM_GETCHECK, 0, 0) == BST_CHECKED ? "true" : "false",
                static_cast<long long>(Style), RectJson(P.InParent).c_str(), RectJson(P.OnScreen).c_str());
    First = false;
  }
  // The keyboard's order, as Tab walks it from the first stop.
  std::printf("},\"taborder\":[");
  const HWND FirstStop = GetNextDlgTabItem(Main, nullptr, FALSE);
  for (HWND Stop = FirstStop; Stop;) {
    std::printf("%s%d", Stop == FirstStop ? "" : ",", GetDlgCtrlID(Stop));
    Stop = GetNextDlgTabItem(Main, Stop, FALSE);
    if (Stop == FirstStop) break;
  }
  std::printf("]}\n");
  return 0;
}

// Compares every rectangle with the layout at Dpi, taking the heights of the
// texts (which only the agent can measure) from the controls themselves.
int CheckLayout(HWND Main, int Dpi) {
  auto All = Controls(Main);
  int Failures = 0;
  auto Get = [&](int Id) -> const TPlaced& {
    static const TPlaced None;
    const auto Found = All.find(Id);
    if (Found == All.end()) {
      std::printf("missing control %d\n", Id);
      ++Failures;
      return None;
    }
    return Found->second;
  };
  auto Visible = [&](int Id) { return All.count(Id) && IsWindowVisible(All[Id].Window); };

  TLayoutInput In;
  In.Dpi = Dpi;
  In.TitleLine = Get(idLblTitle).InParent.Height;
  In.TextLine = Get(idLblNameCaption).InParent.Height;
  In.NameLine = Get(idLblName).InParent.Height;
  In.CodeLine = Get(idLblCode).InParent.Height;
  In.CheckBox = Get(idChkAutostart).InParent.Height;
  In.HintHeight = Get(idLblHint).InParent.Height;
  In.FooterHeight = Get(idLblFooter).InParent.Height;
  In.EnabledWidth = Get(idLblEnabled).InParent.Width;
  In.PortNote = Visible(idLblPortNote);
  In.PortNoteHeight = In.PortNote ? Get(idLblPortNote).InParent.Height : 0;
  In.LastRequest = Visible(idLblLastRequest);
  while (All.count(RowControlId(In.AddressRows, rpPanel))) ++In.AddressRows;
  std::printf("measured: title %d, text %d, name %d, code %d, check box %d, hint %d, footer %d, enabled %d, "
              "port note %d, rows %d, last request %d\n",
              In.TitleLine, In.TextLine, In.NameLine, In.CodeLine, In.CheckBox, In.HintHeight, In.FooterHeight,
              In.EnabledWidth, In.PortNoteHeight, In.AddressRows, In.LastRequest);
  const TMainLayout L = LayoutMainForm(In);

  auto Expect = [&](const char* Name, int Id, const TRect& Want) {
    const TRect Got = Get(Id).InParent;
    if (Got == Want) return;
    std::printf("%s: at %s, layout %s\n", Name, RectJson(Got).c_str(), RectJson(Want).c_str());
    ++Failures;
  };
  Expect("pnlTop", idPnlTop, L.pnlTop);
  Expect("imgIcon", idImgIcon, L.imgIcon);
  Expect("lblTitle", idLblTitle, L.lblTitle);
  Expect("shpStatus", idShpStatus, L.shpStatus);
  Expect("lblStatus", idLblStatus, L.lblStatus);
  Expect("lblEnabled", idLblEnabled, L.lblEnabled);
  Expect("tglEnabled", idTglEnabled, L.tglEnabled);
  Expect("bvlTop", idBvlTop, L.bvlTop);
  Expect("lblNameCaption", idLblNameCaption, L.lblNameCaption);
  Expect("lblName", idLblName, L.lblName);
  Expect("lblAddrCaption", idLblAddrCaption, L.lblAddrCaption);
  Expect("pnlAddresses", idPnlAddresses, L.pnlAddresses);
  if (In.AddressRows == 0) Expect("lblNoAddress", idLblNoAddress, L.lblNoAddress);
  if (In.PortNote) Expect("lblPortNote", idLblPortNote, L.lblPortNote);
  Expect("grpPairing", idGrpPairing, L.grpPairing);
  Expect("lblCode", idLblCode, L.lblCode);
  Expect("pnlCodeButtons", idPnlCodeButtons, L.pnlCodeButtons);
  Expect("btnCopyCode", idBtnCopyCode, L.btnCopyCode);
  Expect("btnNewCode", idBtnNewCode, L.btnNewCode);
  Expect("lblHint", idLblHint, L.lblHint);
  Expect("chkAutostart", idChkAutostart, L.chkAutostart);
  if (In.LastRequest) Expect("lblLastRequest", idLblLastRequest, L.lblLastRequest);
  Expect("lblFooter", idLblFooter, L.lblFooter);
  for (int Row = 0; Row < In.AddressRows; ++Row) {
    const TRect Address = Get(RowControlId(Row, rpAddress)).InParent;
    const TAddressRowLayout R =
        LayoutAddressRow(Dpi, Row, L.pnlAddresses.Width, Address.Width, Address.Height, In.TextLine);
    const std::string Name = "row " + std::to_string(Row);
    Expect((Name + " panel").c_str(), RowControlId(Row, rpPanel), R.Row);
    Expect((Name + " button").c_str(), RowControlId(Row, rpButton), R.Button);
    Expect((Name + " address").c_str(), RowControlId(Row, rpAddress), R.Address);
    Expect((Name + " interface").c_str(), RowControlId(Row, rpInterface), R.Interface);
  }
  RECT Client;
  GetClientRect(Main, &Client);
  if (Client.right != L.ClientWidth || Client.bottom != L.ClientHeight) {
    std::printf("client area %ldx%ld, layout %dx%d\n", Client.right, Client.bottom, L.ClientWidth, L.ClientHeight);
    ++Failures;
  }
  // The measured lines must be those of fonts of the sizes asked for, else
  // the comparison above proves little.
  auto Between = [&](const char* Name, int Value, int Low, int High) {
    if (Value >= ScaleLength(Low, Dpi) && Value <= ScaleLength(High, Dpi)) return;
    std::printf("%s %d is not within %d..%d at %d DPI\n", Name, Value, ScaleLength(Low, Dpi),
                ScaleLength(High, Dpi), Dpi);
    ++Failures;
  };
  Between("text line", In.TextLine, 12, 20);
  Between("title line", In.TitleLine, 19, 30);
  Between("code line", In.CodeLine, 37, 56);
  Between("hint (two or three lines)", In.HintHeight, 2 * 12, 3 * 20 + 2);
  std::printf("%s\n", Failures ? "layout differs" : "layout matches");
  return Failures ? 1 : 0;
}

bool WaitFor(DWORD Ms, auto Done) {
  const ULONGLONG End = GetTickCount64() + Ms;
  while (!Done()) {
    if (GetTickCount64() >= End) return false;
    Sleep(10);
  }
  return true;
}

HWND FindByText(HWND Parent, const std::wstring& Caption) {
  struct TSearch {
    std::wstring Caption;
    HWND Found = nullptr;
  } Search{Caption};
  EnumChildWindows(
      Parent,
      [](HWND Child, LPARAM Param) -> BOOL {
        auto* S = reinterpret_cast<TSearch*>(Param);
        wchar_t Buffer[256] = {};
        GetWindowTextW(Child, Buffer, 256);
        if (S->Caption == Buffer) {
          S->Found = Child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&Search));
  return Search.Found;
}

// The confirmation box: title "Bestätigen", buttons "&Ja" and "&Nein", No
// the default.
int Confirm(const std::string& Answer, DWORD Ms) {
  HWND Box = nullptr;
  if (!WaitFor(Ms, [&] { return (Box = FindWindowW(nullptr, L"Best\u00e4tigen")) != nullptr; })) {
    std::printf("no confirmation box\n");
    return 1;
  }
  // The box's title comes before its buttons.
  HWND Yes = nullptr, No = nullptr;
  WaitFor(Ms, [&] { return (Yes = FindByText(Box, L"&Ja")) && (No = FindByText(Box, L"&Nein")); });
  if (!Yes || !No) {
    std::printf("buttons \"&Ja\" / \"&Nein\" missing\n");
    return 1;
  }
  // The default button: the dialog's default identifier, which Enter sends.
  const LRESULT DefId = SendMessageW(Box, DM_GETDEFID, 0, 0);
  GUITHREADINFO Gui{};
  Gui.cbSize = sizeof Gui;
  GetGUIThreadInfo(GetWindowThreadProcessId(Box, nullptr), &Gui);
  std::string Texts;
  for (HWND Child = FindWindowExW(Box, nullptr, nullptr, nullptr); Child;
       Child = FindWindowExW(Box, Child, nullptr, nullptr))
    Texts += Text(Child) + "\n";
  std::printf("%sdefault: %s\nfocus: %s\n", Texts.c_str(),
              HIWORD(DefId) == DC_HASDEFID ? (LOWORD(DefId) == GetDlgCtrlID(No) ? "no" : "yes") : "none",
              Gui.hwndFocus == No ? "no" : Gui.hwndFocus == Yes ? "yes" : "other");
  if (Answer == "enter") {
    // Enter on the focused control, as the keyboard would send it.
    const HWND Target = Gui.hwndFocus ? Gui.hwndFocus : Box;
    PostMessageW(Target, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(Target, WM_KEYUP, VK_RETURN, 0xC0000001);
  } else {
    PostMessageW(Answer == "yes" ? Yes : No, BM_CLICK, 0, 0);
  }
  if (!WaitFor(5000, [&] { return !IsWindow(Box); })) {
    std::printf("the box stays open\n");
    return 1;
  }
  return 0;
}

// The object a screen reader gets for Window, as another process gets it.
struct TAccessibleRead {
  bool Found = false;
  std::string Name;
  long Role = 0, State = 0;
};

TAccessibleRead ReadAccessible(HWND Window) {
  TAccessibleRead Read;
  IAccessible* Object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(Window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&Object))))
    return Read;
  Read.Found = true;
  VARIANT Self;
  VariantInit(&Self);
  Self.vt = VT_I4;
  Self.lVal = CHILDID_SELF;
  BSTR Name = nullptr;
  if (Object->get_accName(Self, &Name) == S_OK && Name) {
    Read.Name = WideToUtf8(Name);
    SysFreeString(Name);
  }
  VARIANT Value;
  VariantInit(&Value);
  if (SUCCEEDED(Object->get_accRole(Self, &Value)) && Value.vt == VT_I4) Read.Role = Value.lVal;
  VariantClear(&Value);
  if (SUCCEEDED(Object->get_accState(Self, &Value)) && Value.vt == VT_I4) Read.State = Value.lVal;
  VariantClear(&Value);
  Object->Release();
  return Read;
}

std::string AccessibleJson(const TAccessibleRead& Read) {
  return "{\"name\":" + Json(Read.Name) + ",\"role\":" + std::to_string(Read.Role) +
         ",\"state\":" + std::to_string(Read.State) + "}";
}

int Access(HWND Main) {
  std::printf("{");
  bool First = true;
  for (const auto& [Id, P] : Controls(Main)) {
    const TAccessibleRead Read = ReadAccessible(P.Window);
    if (!Read.Found) continue;
    std::printf("%s\"%d\":%s", First ? "" : ",", Id, AccessibleJson(Read).c_str());
    First = false;
  }
  std::printf("}\n");
  return 0;
}

// The accessibility events of the agent's controls, with what each control
// says at the time.
struct TEventLog {
  std::vector<std::string> Lines;
} GEvents;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD Event, HWND Window, LONG Object, LONG Child, DWORD, DWORD) {
  if (!Window || Object != OBJID_CLIENT || Child != CHILDID_SELF) return;
  GEvents.Lines.push_back("{\"event\":" + std::to_string(Event) + ",\"id\":" +
                          std::to_string(GetDlgCtrlID(Window)) + ",\"now\":" +
                          AccessibleJson(ReadAccessible(Window)) + "}");
}

int Events(HWND Main, int Id, DWORD Ms) {
  const auto All = Controls(Main);
  const auto Found = All.find(Id);
  if (Found == All.end()) return 1;
  DWORD Process = 0;
  GetWindowThreadProcessId(Main, &Process);
  const HWINEVENTHOOK Hook = SetWinEventHook(EVENT_OBJECT_STATECHANGE, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                                             OnEvent, Process, 0, WINEVENT_OUTOFCONTEXT);
  if (!Hook) {
    std::printf("no event hook\n");
    return 1;
  }
  PostMessageW(Found->second.Window, BM_CLICK, 0, 0);
  const ULONGLONG End = GetTickCount64() + Ms;
  while (GetTickCount64() < End) {
    MSG Message;
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&Message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  UnhookWinEvent(Hook);
  std::printf("[");
  for (std::size_t I = 0; I < GEvents.Lines.size(); ++I) std::printf("%s%s", I ? "," : "", GEvents.Lines[I].c_str());
  std::printf("]\n");
  return 0;
}

int Clipboard() {
  if (!OpenClipboard(nullptr)) return 1;
  std::string Value;
  if (HANDLE Data = GetClipboardData(CF_UNICODETEXT)) {
    Value = WideToUtf8(static_cast<const wchar_t*>(GlobalLock(Data)));
    GlobalUnlock(Data);
  }
  CloseClipboard();
  std::printf("%s\n", Value.c_str());
  return 0;
}

// A message box of the agent (the dialog class, not the main window).
int Message(DWORD Ms) {
  HWND Box = nullptr;
  // The box may be found before its controls are made.
  if (!WaitFor(Ms, [&] {
        Box = FindWindowW(L"#32770", L"Ostrel Agent");
        return Box && FindByText(Box, L"OK");
      })) {
    std::printf("no message box\n");
    return 1;
  }
  for (HWND Child = FindWindowExW(Box, nullptr, nullptr, nullptr); Child;
       Child = FindWindowExW(Box, Child, nullptr, nullptr))
    std::printf("%s\n", Text(Child).c_str());
  PostMessageW(Box, WM_COMMAND, IDOK, 0);
  if (!WaitFor(5000, [&] { return !IsWindow(Box); })) {
    std::printf("the box stays open\n");
    return 1;
  }
  return 0;
}

HWND FindMenu() { return FindWindowW(L"#32768", nullptr); }

int Run(const std::vector<std::string>& Args) {
  if (Args.empty()) return 2;
  const std::string& Command = Args[0];
  auto Arg = [&](std::size_t I) { return I < Args.size() ? Args[I] : std::string(); };
  auto Number = [&](std::size_t I) { return static_cast<int>(std::strtol(Arg(I).c_str(), nullptr, 0)); };

  if (Command == "wait") {
    const std::string Want = Arg(1);
    const bool Reached = WaitFor(static_cast<DWORD>(Number(2)), [&] {
      const HWND Main = FindMain();
      if (Want == "gone") return Main == nullptr;
      return Main && (IsWindowVisible(Main) != FALSE) == (Want == "visible");
    });
    std::printf("%s\n", Reached ? Want.c_str() : "timeout");
    return Reached ? 0 : 1;
  }
  if (Command == "save-code") {
    SaveCode(Arg(1));
    return 0;
  }
  if (Command == "clipboard") return Clipboard();
  if (Command == "message") return Message(static_cast<DWORD>(Number(1)));
  if (Command == "confirm") return Confirm(Arg(1), static_cast<DWORD>(Number(2)));
  if (Command == "menu") {
    const bool Open = WaitFor(static_cast<DWORD>(Number(1)), [] { return FindMenu() && IsWindowVisible(FindMenu()); });
    std::printf("%s\n", Open ? "open" : "none");
    return Open ? 0 : 1;
  }
  if (Command == "tray-click") {
    // A real click on our icon in Wine's own tray window (a bare X server
    // has no tray of its own), through the system's input queue.
    const HWND Tray = FindWindowW(nullptr, L"Wine System Tray");
    const HWND Icon = Tray ? FindWindowExW(Tray, nullptr, nullptr, nullptr) : nullptr;
    if (!Icon) {
      std::printf("no tray icon\n");
      return 1;
    }
    RECT R;
    GetWindowRect(Icon, &R);
    SetCursorPos((R.left + R.right) / 2, (R.top + R.bottom) / 2);
    const bool Right = Arg(1) == "right";
    INPUT Inputs[2] = {};
    Inputs[0].type = Inputs[1].type = INPUT_MOUSE;
    Inputs[0].mi.dwFlags = Right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    Inputs[1].mi.dwFlags = Right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    // A press of the right button's length: Wine's tray misses a release
    // that comes at once.
    if (!SendInput(1, &Inputs[0], sizeof(INPUT))) return 1;
    Sleep(100);
    return SendInput(1, &Inputs[1], sizeof(INPUT)) == 1 ? 0 : 1;
  }
  if (Command == "menu-key") {
    // The agent's thread runs the menu's loop and reads its keys.
    const HWND Menu = FindMenu();
    if (!Menu) return 1;
    for (std::size_t I = 1; I < Args.size(); ++I) {
      const WPARAM Key = static_cast<WPARAM>(Number(I));
      PostMessageW(Menu, WM_KEYDOWN, Key, 1);
      PostMessageW(Menu, WM_KEYUP, Key, 0xC0000001);
      Sleep(100);
    }
    return 0;
  }

  const HWND Main = FindMain();
  if (!Main) {
    std::printf("no window\n");
    return 1;
  }
  if (Command == "dump") return Dump(Main);
  if (Command == "access") return Access(Main);
  if (Command == "events") return Events(Main, Number(1), static_cast<DWORD>(Number(2)));
  if (Command == "layout") return CheckLayout(Main, Number(1));
  if (Command == "close") return PostMessageW(Main, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
  if (Command == "minimize") return PostMessageW(Main, WM_SYSCOMMAND, SC_MINIMIZE, 0) ? 0 : 1;
  if (Command == "click" || Command == "key") {
    const auto All = Controls(Main);
    const auto Found = All.find(Number(1));
    if (Found == All.end()) return 1;
    if (Command == "click") return PostMessageW(Found->second.Window, BM_CLICK, 0, 0) ? 0 : 1;
    const WPARAM Key = static_cast<WPARAM>(Number(2));
    PostMessageW(Found->second.Window, WM_KEYDOWN, Key, 1);
    PostMessageW(Found->second.Window, WM_KEYUP, Key, 0xC0000001);
    return 0;
  }
  if (Command == "dpi") {
    // What Windows sends when the window moves to a monitor of another DPI,
    // without a suggested rectangle (the window stays where it is).
    const WPARAM Dpi = static_cast<WPARAM>(Number(1));
    DWORD_PTR Result = 0;
    return SendMessageTimeoutW(Main, WM_DPICHANGED, MAKEWPARAM(Dpi, Dpi), 0, SMTO_ABORTIFHUNG, 10000, &Result) ? 0
                                                                                                          : 1;
  }
  if (Command == "endsession") {
    DWORD_PTR Allowed = 0;
    SendMessageTimeoutW(Main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &Allowed);
    std::printf("query answered %s\n", Allowed ? "yes" : "no");
    if (!Allowed) return 1;
    // The agent ends inside this message, so its answer never comes.
    SendMessageTimeoutW(Main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, nullptr);
    return 0;
  }
  return 2;
}

}  // namespace
}  // namespace ostrel::win32

int wmain(int Count, wchar_t** Arguments) {
  // Rectangles in the agent's own pixels, not scaled for an unaware program.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // Accessible objects of another process come through COM.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<std::string> Args;
  for (int I = 1; I < Count; ++I) Args.push_back(ostrel::WideToUtf8(Arguments[I]));
  const int Result = ostrel::win32::Run(Args);
  std::fflush(stdout);
  return Result;
}
