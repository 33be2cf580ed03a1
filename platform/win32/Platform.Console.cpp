/*
 * Routes console control events to a registered event, switches console output to UTF-8 for an
 * object's lifetime, and reads a line without echo.
 */
#include "platform/Platform.Console.h"

#include <windows.h>

#include <atomic>
#include <iostream>

namespace ostrel {
namespace {

std::atomic<HANDLE> GInterruptEvent{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD Type) {
  switch (Type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The handler claims the event only once an event has been routed. Before that, FALSE lets
      // the next handler act, by default ending the process.
      if (HANDLE Event = GInterruptEvent.load()) {
        SetEvent(Event);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void RouteInterruptsTo(TEvent& Event) {
  GInterruptEvent.store(static_cast<HANDLE>(Event.Native()));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TUtf8Console::TUtf8Console() {
  const UINT Before = GetConsoleOutputCP();  // 0 without a console
  // Only a code page it actually changed is saved, so nothing is restored when there was no
  // console or the page already was UTF-8.
  if (Before != 0 && Before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) FSaved = Before;
}

TUtf8Console::~TUtf8Console() {
  // Buffered text is flushed while the page is still UTF-8.
  std::cout.flush();
  if (FSaved) SetConsoleOutputCP(FSaved);
}

bool StdinIsTerminal() {
  DWORD Mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &Mode) != 0;
}

bool ReadSecretLine(std::string& Line) {
  HANDLE Input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD Saved = 0;
  const bool Console = GetConsoleMode(Input, &Saved) != 0;
  if (Console) SetConsoleMode(Input, Saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const bool Read = static_cast<bool>(std::getline(std::cin, Line));
  if (Console) {
    SetConsoleMode(Input, Saved);
    // The user's Enter was not echoed, so a newline ends the prompt line.
    std::cerr << '\n';
  }
  // Drops a carriage return left at the end of the line.
  if (Read && !Line.empty() && Line.back() == '\r') Line.pop_back();
  return Read;
}

}  // namespace ostrel
