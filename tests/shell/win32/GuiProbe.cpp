// Drives the agent's window from outside, as a user's tools would see it:
// finds the window and its controls, reads their texts, states and
// rectangles, clicks, answers the confirmation, reads the clipboard. The GUI
// test under Wine (win32-gui-wine-test.py) runs one command per call:
//
//   wait visible|hidden|gone MS   until the window is in that state
//   dump                          the window as JSON (texts, rectangles on the
//                                 screen and in their parents, states), each
//                                 control by its name ("lblStatus",
//                                 "btnCopyAddress0")
//   layout DPI                    every rectangle against the layout at DPI of
//                                 the texts the window shows, measured here in
//                                 the window's fonts
//   texts KEY...                  the string table's texts of the keys
//                                 ("TextStatusReady") in this process's
//                                 language, as JSON
//   click NAME                    a click on control NAME (BM_CLICK)
//   key NAME VK                   a key pressed and released on control NAME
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
//   events NAME MS                a click on control NAME, then the accessibility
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
#include "secure/Agent.Strings.h"
#include "shell/MainForm.Style.h"
#include "shell/win32/Gdi.Win32.h"
#include "shell/win32/Ids.Win32.h"

namespace ostrel::win32 {
namespace {

HWND FindMain() { return FindWindowW(kMainWindowClass, nullptr); }

std::string Text(HWND Window) { return WideToUtf8(WindowText(Window)); }

// The name of the control with identifier Id: its name in the window's
// table, or its row part's with the row's index.
std::string NameOf(int Id) {
  const TControlAt At = ControlAt(Id);
  if (At.Row >= 0) return RowPartStyle(At.Part).Name + std::to_string(At.Row);
  return At.Control ? ControlStyle(*At.Control).Name : "";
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
  int Id = 0;
  TRect InParent, OnScreen;
};

TPlaced Place(HWND Window) {
  TPlaced P;
  P.Window = Window;
  P.Id = GetDlgCtrlID(Window);
  RECT R;
  GetWindowRect(Window, &R);
  P.OnScreen = {R.left, R.top, R.right - R.left, R.bottom - R.top};
  MapWindowPoints(nullptr, GetParent(Window), reinterpret_cast<POINT*>(&R), 2);
  P.InParent = {R.left, R.top, R.right - R.left, R.bottom - R.top};
  return P;
}

// Every named child of the window by its name, however deep.
std::map<std::string, TPlaced> Controls(HWND Main) {
  std::map<std::string, TPlaced> Found;
  EnumChildWindows(
      Main,
      [](HWND Child, LPARAM Param) -> BOOL {
        const std::string Name = NameOf(GetDlgCtrlID(Child));
        if (!Name.empty()) (*reinterpret_cast<std::map<std::string, TPlaced>*>(Param))[Name] = Place(Child);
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
  for (const auto& [Name, P] : Controls(Main)) {
    const LONG_PTR Style = GetWindowLongPtrW(P.Window, GWL_STYLE);
    std::printf("%s%s:{\"parent\":%s,\"text\":%s,\"visible\":%s,\"enabled\":%s,\"checked\":%s,\"style\":%lld,\"rect\":%s,"
                "\"screen\":%s}",
                First ? "" : ",", Json(Name).c_str(), Json(NameOf(GetDlgCtrlID(GetParent(P.Window)))).c_str(),
                Json(Text(P.Window)).c_str(), IsWindowVisible(P.Window) ? "true" : "false",
                IsWindowEnabled(P.Window) ? "true" : "false",
                SendMessageW(P.Window, BM_GETCHECK, 0, 0) == BST_CHECKED ? "true" : "false",
                static_cast<long long>(Style), RectJson(P.InParent).c_str(), RectJson(P.OnScreen).c_str());
    First = false;
  }
  // The keyboard's order, as Tab walks it from the first stop.
  std::printf("},\"taborder\":[");
  const HWND FirstStop = GetNextDlgTabItem(Main, nullptr, FALSE);
  for (HWND Stop = FirstStop; Stop;) {
    std::printf("%s%s", Stop == FirstStop ? "" : ",", Json(NameOf(GetDlgCtrlID(Stop))).c_str());
    Stop = GetNextDlgTabItem(Main, Stop, FALSE);
    if (Stop == FirstStop) break;
  }
  std::printf("]}\n");
  return 0;
}

// The window's controls as the layout measures them: the texts the window
// shows, measured here in the fonts of the window's table at Dpi.
class TProbeMetrics final : public TGdiMetrics {
public:
  TProbeMetrics(const TFontSet& Fonts, const std::map<std::string, TPlaced>& Found)
      : TGdiMetrics(Fonts), FFound(Found) {}
  std::string Text(TMainControl Control) const override { return ostrel::win32::Text(Window(ControlStyle(Control).Name)); }
  bool Shown(TMainControl Control) const override {
    return (GetWindowLongPtrW(Window(ControlStyle(Control).Name), GWL_STYLE) & WS_VISIBLE) != 0;
  }
  std::vector<std::string> RowAddresses() const override {
    std::vector<std::string> Addresses;
    const std::string Label = RowPartStyle(TRowPart::rpAddress).Name;
    for (std::size_t Row = 0; FFound.count(Label + std::to_string(Row)); ++Row)
      Addresses.push_back(ostrel::win32::Text(Window(Label + std::to_string(Row))));
    return Addresses;
  }

private:
  HWND Window(const std::string& Name) const {
    const auto Found = FFound.find(Name);
    return Found == FFound.end() ? nullptr : Found->second.Window;
  }
  const std::map<std::string, TPlaced>& FFound;
};

// Compares every control of the window's table and every part of each row
// with the layout at Dpi of the texts the window shows.
int CheckLayout(HWND Main, int Dpi) {
  const auto All = Controls(Main);
  const TFontSet Fonts(Dpi);
  const TProbeMetrics Metrics(Fonts, All);
  const TLayoutInput In = MeasureLayout(Metrics, Dpi);
  std::printf("measured: title %d, text %d, name %d, code %d, check box %d, hint %d, footer %d, enabled %d, "
              "port note %d, rows %d, last request %d\n",
              In.TitleLine, In.TextLine, In.NameLine, In.CodeLine, In.CheckBox, In.HintHeight, In.FooterHeight,
              In.EnabledWidth, In.PortNoteHeight, In.AddressRows, In.LastRequest);
  const TPlacement P = PlaceMainForm(Metrics, Dpi);
  int Failures = 0;
  auto Expect = [&](const std::string& Name, const TRect& Want) {
    const auto Found = All.find(Name);
    if (Found == All.end()) {
      std::printf("missing control %s\n", Name.c_str());
      ++Failures;
      return;
    }
    const TRect Got = Found->second.InParent;
    // A hidden control takes no space; where it stands is no matter.
    if (Got == Want || !(GetWindowLongPtrW(Found->second.Window, GWL_STYLE) & WS_VISIBLE)) return;
    std::printf("%s: at %s, layout %s\n", Name.c_str(), RectJson(Got).c_str(), RectJson(Want).c_str());
    ++Failures;
  };
  for (const TControlStyle& Style : MainControls()) Expect(Style.Name, P.Main.*Style.Place);
  for (std::size_t Row = 0; Row < P.Rows.size(); ++Row)
    for (const TRowPartStyle& Part : RowParts()) Expect(Part.Name + std::to_string(Row), P.Rows[Row].*Part.Place);
  RECT Client;
  GetClientRect(Main, &Client);
  if (Client.right != P.Main.ClientWidth || Client.bottom != P.Main.ClientHeight) {
    std::printf("client area %ldx%ld, layout %dx%d\n", Client.right, Client.bottom, P.Main.ClientWidth,
                P.Main.ClientHeight);
    ++Failures;
  }
  // The measured lines must be those of fonts of the sizes asked for (Wine
  // stands in other faces for Segoe UI and Consolas), else the comparison
  // above proves little.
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

// The texts of the string table the test asks for, by the names of their
// keys, in this process's language (the agent's when both run with the same
// LANG).
int Texts(const std::vector<std::string>& Keys) {
  static const std::map<std::string, TTextKey> Known = {
      {"TextProductName", TextProductName},     {"TextAgentEnabled", TextAgentEnabled},
      {"TextNetworkName", TextNetworkName},     {"TextAddress", TextAddress},
      {"TextPairing", TextPairing},             {"TextCopy", TextCopy},
      {"TextCopied", TextCopied},               {"TextGenerateNew", TextGenerateNew},
      {"TextPairingHint", TextPairingHint},     {"TextLaunchAtLogin", TextLaunchAtLogin},
      {"TextAgentInfo", TextAgentInfo},         {"TextStatusReady", TextStatusReady},
      {"TextStatusConnected", TextStatusConnected}, {"TextStatusOff", TextStatusOff},
      {"TextLastRequest", TextLastRequest},     {"TextPortInUse", TextPortInUse},
      {"TextConfirmNewCode", TextConfirmNewCode}, {"TextConfirmTitle", TextConfirmTitle},
      {"TextYes", TextYes},                     {"TextNo", TextNo},
      {"TextCopyAddressName", TextCopyAddressName}, {"TextCopyCode", TextCopyCode},
      {"TextShowWindow", TextShowWindow},       {"TextQuit", TextQuit},
  };
  std::printf("{");
  for (std::size_t I = 0; I < Keys.size(); ++I) {
    const auto Found = Known.find(Keys[I]);
    if (Found == Known.end()) {
      std::printf("}\nunknown key %s\n", Keys[I].c_str());
      return 2;
    }
    std::printf("%s%s:%s", I ? "," : "", Json(Keys[I]).c_str(), Json(UiText(Found->second)).c_str());
  }
  std::printf("}\n");
  return 0;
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
  for (const auto& [Name, P] : Controls(Main)) {
    const TAccessibleRead Read = ReadAccessible(P.Window);
    if (!Read.Found) continue;
    std::printf("%s%s:%s", First ? "" : ",", Json(Name).c_str(), AccessibleJson(Read).c_str());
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
  GEvents.Lines.push_back("{\"event\":" + std::to_string(Event) + ",\"name\":" +
                          Json(NameOf(GetDlgCtrlID(Window))) + ",\"now\":" +
                          AccessibleJson(ReadAccessible(Window)) + "}");
}

int Events(HWND Main, const std::string& Name, DWORD Ms) {
  const auto All = Controls(Main);
  const auto Found = All.find(Name);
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
    if (const auto* Text = static_cast<const wchar_t*>(GlobalLock(Data))) {
      Value = WideToUtf8(Text);
      GlobalUnlock(Data);
    }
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
  if (Command == "texts") return Texts(std::vector<std::string>(Args.begin() + 1, Args.end()));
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
  if (Command == "events") return Events(Main, Arg(1), static_cast<DWORD>(Number(2)));
  if (Command == "layout") return CheckLayout(Main, Number(1));
  if (Command == "close") return PostMessageW(Main, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
  if (Command == "minimize") return PostMessageW(Main, WM_SYSCOMMAND, SC_MINIMIZE, 0) ? 0 : 1;
  if (Command == "click" || Command == "key") {
    const auto All = Controls(Main);
    const auto Found = All.find(Arg(1));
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
