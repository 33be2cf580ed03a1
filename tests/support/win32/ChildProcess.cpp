/*
 * Runs a test's helper program with CreateProcessW, with its standard output going into an
 * anonymous pipe that ReadLine reads a byte at a time until a newline, end or failure. Kill
 * terminates the process and waits for it once, and the destructor calls Kill.
 */
#include "tests/support/ChildProcess.h"

#include <windows.h>

#include "platform/win32/Platform.Win32.h"

namespace ostrel {

struct TChildProcess::TImpl {
  TKernelHandle Process;
  TKernelHandle Output;
  bool Ended = false;
};

TChildProcess::TChildProcess(const std::string& Program, const std::vector<std::string>& Args)
    : FImpl(std::make_unique<TImpl>()) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  HANDLE ReadEnd = nullptr;
  HANDLE WriteEnd = nullptr;
  // The pipe is made inheritable so the child can receive the write end as its stdout.
  if (!CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0)) return;
  FImpl->Output = TKernelHandle(ReadEnd);
  const TKernelHandle Writer(WriteEnd);
  // Only the write end may reach the child; the read end stays with the test.
  SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  Startup.hStdOutput = WriteEnd;
  Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The tests pass paths and words without quotes of their own.
  std::string Line = "\"" + Program + "\"";
  // Each argument is wrapped in quotes as it stands, e.g. Program C:\t\h.exe with Args {"crash"}
  // gives "C:\t\h.exe" "crash".
  for (const std::string& Arg : Args) Line += " \"" + Arg + "\"";
  std::wstring CommandLine = Utf8ToWide(Line);
  PROCESS_INFORMATION Process{};
  // Inheritance is on (TRUE) so the child gets the pipe's write end. CreateProcessW may write into
  // the command line, hence the writable wstring.
  if (!CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Process))
    return;
  FImpl->Process = TKernelHandle(Process.hProcess);
  // Only the process handle is used, to wait and to terminate.
  CloseHandle(Process.hThread);
}

TChildProcess::~TChildProcess() { Kill(); }

bool TChildProcess::Started() const { return FImpl->Process.Valid(); }

std::string TChildProcess::ReadLine() {
  std::string Line;
  char Byte = 0;
  DWORD Got = 0;
  while (FImpl->Output && ReadFile(FImpl->Output.Get(), &Byte, 1, &Got, nullptr) && Got == 1 && Byte != '\n')
    Line += Byte;
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return Line;
}

bool TChildProcess::Kill() {
  // Ended is set first, so a later Kill or the destructor returns false without touching the
  // process.
  if (!Started() || FImpl->Ended) return false;
  FImpl->Ended = true;
  // A zero-timeout wait tells whether it still ran before termination; unlike the POSIX side, the
  // answer does not depend on how it ended.
  const bool Running = WaitForSingleObject(FImpl->Process.Get(), 0) == WAIT_TIMEOUT;
  TerminateProcess(FImpl->Process.Get(), 1);
  WaitForSingleObject(FImpl->Process.Get(), INFINITE);
  return Running;
}

}  // namespace ostrel
