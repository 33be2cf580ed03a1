// ostrel-agent on Linux: the window and the tray icon where a graphical
// session can be reached, the terminal agent otherwise or with "--terminal".
// One agent runs per user; a second start asks the running one to show its
// window (or, in a terminal, to print its code again) and ends with 0. An
// argument it does not know ends it with the usage on standard error.
#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "measure/Agent.Workers.h"
#include "platform/Platform.Console.h"
#include "platform/Platform.Instance.h"
#include "secure/Agent.Strings.h"
#include "shell/Agent.CommandLine.h"
#include "shell/Agent.Console.h"
#include "shell/MainForm.h"
#include "shell/qt/MainForm.Qt.h"

namespace ostrel {
namespace {

// Qt ends the process when no platform plugin can open its display. The
// "minimal" plugin at the end of the list always opens: when Qt lands
// there, the desktop could not be reached and the agent runs in the
// terminal instead. X11 comes first, as it is there on Wayland desktops
// too (XWayland) and lets the window be centred; Wayland's own plugin
// serves where only Wayland is.
QByteArray PlatformList() {
  QByteArray List = qgetenv("QT_QPA_PLATFORM");
  if (List.isEmpty()) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) List = "xcb";
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) List += List.isEmpty() ? "wayland" : ";wayland";
  }
  return List + ";minimal";
}

// The agent prints nothing: Qt's warnings go nowhere. Only a fatal error,
// which ends the process, is told.
void QuietMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
  if (Type == QtFatalMsg) fprintf(stderr, "%s\n", qPrintable(Message));
}

// Runs when a window can open: the exit status, or nothing when no
// graphical session could be reached.
std::optional<int> RunDesktopAgent(int& Argc, char** Argv, bool StartHidden) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return {};
  qInstallMessageHandler(QuietMessages);
  qputenv("QT_QPA_PLATFORM", PlatformList());
  QApplication App(Argc, Argv);
  if (QGuiApplication::platformName() == QStringLiteral("minimal")) return {};

  TSingleInstance Instance;
  if (!Instance.First()) {
    Instance.RequestShow();
    return 0;
  }
  // The name a StatusNotifier tray (KDE Plasma) titles the item with, and
  // the display name. Not set as a display name of its own: Qt would append
  // that to every window's title, and the confirmation's title is
  // "Bestätigen" alone. The desktop entry goes by the AppStream id.
  QCoreApplication::setApplicationName(QString::fromStdString(UiText(TextProductName)));
  QGuiApplication::setDesktopFileName(QStringLiteral("invalid.ostrel.agent"));
  QApplication::setWindowIcon(AgentIcon());
  // The window's close box only hides it: the agent lives in the tray.
  QApplication::setQuitOnLastWindowClosed(false);

  // Ctrl-C and SIGTERM (also what ends a desktop session) end the agent
  // as the end of a logon session does: the close goes through.
  TEvent Interrupt(TEventReset::erAuto);
  RouteInterruptsTo(Interrupt);
  const TMeasurementFactoryRegistration Factory;
  TQtMainView View;
  TMainFormServices Services;
  Services.PublishStatus = [&](const TInstanceStatus& Status) { Instance.PublishStatus(Status); };
  TfrmMain Form(View, Services);
  const auto Attached = View.Attach(Form);
  auto EndSession = [&] {
    Form.SessionEnding();
    View.close();
  };
  QSocketNotifier Interrupts(Interrupt.Native(), QSocketNotifier::Read);
  QObject::connect(&Interrupts, &QSocketNotifier::activated, [&] {
    if (Interrupt.IsSet()) EndSession();
  });
  QObject::connect(&App, &QGuiApplication::commitDataRequest, [&](QSessionManager&) { EndSession(); });
  // The login autostart starts the agent; a session manager that restored
  // it as well would start a second one, with "-session", which the agent
  // refuses.
  QObject::connect(&App, &QGuiApplication::saveStateRequest,
                   [](QSessionManager& Manager) { Manager.setRestartHint(QSessionManager::RestartNever); });
  QSocketNotifier ShowRequests(Instance.ShowRequested().Native(), QSocketNotifier::Read);
  QObject::connect(&ShowRequests, &QSocketNotifier::activated, [&] {
    if (Instance.ShowRequested().IsSet()) Form.ShowRequested();
  });
  QSocketNotifier QuitRequests(Instance.QuitRequested().Native(), QSocketNotifier::Read);
  QObject::connect(&QuitRequests, &QSocketNotifier::activated, [&] {
    if (Instance.QuitRequested().IsSet()) Form.miQuitClick();
  });

  Form.FormCreate();
  View.ShowAtStart(StartHidden);
  return App.exec();
}

}  // namespace
}  // namespace ostrel

int main(int Argc, char** Argv) {
  constexpr const char* kProgram = "ostrel-agent";
  const ostrel::TCommandLine Line = ostrel::ParseCommandLine(std::vector<std::string>(Argv + 1, Argv + Argc));
  if (Line.Unknown) {
    std::fputs(ostrel::UsageErrorText(kProgram, *Line.Unknown).c_str(), stderr);
    return ostrel::kUsageErrorStatus;
  }
  if (Line.Help || Line.Version) {
    std::fputs((Line.Help ? ostrel::UsageText(kProgram) : ostrel::VersionText(kProgram)).c_str(), stdout);
    return 0;
  }
  if (Line.Quit) return ostrel::RunQuitRequest();
  if (Line.Diagnose) return ostrel::RunDiagnosis(Line.Json);
  if (!Line.Terminal)
    if (const std::optional<int> Status = ostrel::RunDesktopAgent(Argc, Argv, Line.StartHidden)) return *Status;
  return ostrel::RunConsoleAgent();
}
