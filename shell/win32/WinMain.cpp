// ostrel-agent.exe: the agent with its window and tray icon. One agent runs
// per logon session; a second start asks the first to show its window and
// ends. "/minimized" (the autostart's switch) starts it in the tray; "/quit"
// (the uninstaller's) ends the running agent; "--help" and "--version" show
// their text in a message box. Other arguments are ignored: Explorer and the
// Run key may pass their own.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "measure/Agent.Workers.h"
#include "platform/Platform.Instance.h"
#include "platform/win32/Platform.Win32.h"
#include "secure/Agent.Strings.h"
#include "shell/Agent.CommandLine.h"
#include "shell/Agent.Console.h"
#include "shell/Agent.Diagnosis.h"
#include "shell/MainForm.h"
#include "shell/win32/MainForm.Win32.h"

namespace ostrel::win32 {
namespace {

// The switches after the program's name. "--terminal" means nothing here:
// the console agent is ostrel-agent-cli.exe.
TCommandLine CommandLine() {
  int Count = 0;
  wchar_t** Arguments = CommandLineToArgvW(GetCommandLineW(), &Count);
  std::vector<std::string> Args;
  for (int I = 1; Arguments && I < Count; ++I) Args.push_back(WideToUtf8(Arguments[I]));
  LocalFree(Arguments);
  return ParseCommandLine(Args);
}

// "/diagnose": the window program has no console to print into, so the
// report (or, with "--json", its JSON lines) comes in a message box, whose
// text Ctrl+C copies. The exit status is the console program's.
int ShowDiagnosis(bool Json) {
  const std::vector<TCheck> Checks = Diagnose();
  const int Status = DiagnosisExitStatus(Checks);
  MessageBoxW(nullptr, Utf8ToWide(Json ? DiagnosisJson(Checks) : DiagnosisReport(Checks, false)).c_str(),
              Utf8ToWide(UiText(TextProductName)).c_str(), MB_OK | (Status ? MB_ICONWARNING : MB_ICONINFORMATION));
  return Status;
}

int RunWindowAgent(HINSTANCE Instance) {
  const TCommandLine Line = CommandLine();
  if (Line.Help || Line.Version) {
    std::string Text =
        Line.Help ? UsageText("ostrel-agent.exe", TUsageLayout::ulStacked) : VersionText("ostrel-agent.exe");
    Text.pop_back();  // the line end a console wants
    MessageBoxW(nullptr, Utf8ToWide(Text).c_str(), L"Ostrel Agent", MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  if (Line.Quit) return RunQuitRequest();
  if (Line.Diagnose) return ShowDiagnosis(Line.Json);
  TSingleInstance Single;
  if (!Single.First()) {
    Single.RequestShow();
    return 0;
  }
  const bool Hidden = Line.StartHidden;
  const INITCOMMONCONTROLSEX Controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&Controls);
  const TMeasurementFactoryRegistration Factory;
  TMainView View(Instance);
  TMainFormServices Services;
  Services.PublishStatus = [&](const TInstanceStatus& Status) { Single.PublishStatus(Status); };
  // The form, and the view's link to it, which goes first.
  struct TRunningForm {
    TfrmMain Form;
    TFormOutlet::TAttachment Attached;
    TRunningForm(TMainView& View, const TMainFormServices& Services)
        : Form(View, Services), Attached(View.Attach(Form)) {}
  };
  auto Running = std::make_unique<TRunningForm>(View, Services);
  View.OnSessionEnd([&] { Running.reset(); });
  Running->Form.FormCreate();
  if (!Hidden) View.ShowWindow();
  // When the loop ends the window is hidden; the tray icon goes, the
  // announcement is withdrawn and the server stops (the form goes first)
  // before the session's mutex is given up, so that a new start finds the
  // port free.
  return View.Run();
}

}  // namespace
}  // namespace ostrel::win32

int WINAPI wWinMain(HINSTANCE Instance, HINSTANCE, PWSTR, int) {
  try {
    return ostrel::win32::RunWindowAgent(Instance);
  } catch (const std::exception& E) {
    MessageBoxW(nullptr, ostrel::Utf8ToWide(E.what()).c_str(), L"Ostrel Agent", MB_OK | MB_ICONERROR);
    return 1;
  }
}
