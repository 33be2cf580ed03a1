/*
 * Routes SIGINT and SIGTERM to an event's descriptor, and reads a line from standard input with
 * echo off when stdin is a terminal.
 */
#include "platform/Platform.Console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iostream>

namespace ostrel {
namespace {

// The descriptor of the event's eventfd; writing to it is async-signal-safe.
std::atomic<int> GInterruptFd{-1};

void OnSignal(int) {
  const int Fd = GInterruptFd.load();
  if (Fd < 0) return;
  const uint64_t One = 1;
  // EAGAIN only when the counter is full: the event is set then anyway.
  [[maybe_unused]] ssize_t Written = write(Fd, &One, sizeof One);
}

}  // namespace

void RouteInterruptsTo(TEvent& Event) {
  // Stored before the handlers are installed, so a signal that arrives at once finds the
  // descriptor.
  GInterruptFd.store(Event.Native());
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  sigemptyset(&Action.sa_mask);
  // SA_RESTART resumes reads that the signal interrupts instead of failing them with EINTR.
  Action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &Action, nullptr);
  sigaction(SIGTERM, &Action, nullptr);
}

TUtf8Console::TUtf8Console() = default;
TUtf8Console::~TUtf8Console() = default;

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadSecretLine(std::string& Line) {
  termios Saved{};
  const bool Terminal = tcgetattr(STDIN_FILENO, &Saved) == 0;
  if (Terminal) {
    termios Quiet = Saved;
    Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &Quiet);
  }
  const bool Read = static_cast<bool>(std::getline(std::cin, Line));
  if (Terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
    // The typed newline was not echoed, so one is written to stderr for the next output.
    std::cerr << '\n';
  }
  // Drops a carriage return left by CRLF input.
  if (Read && !Line.empty() && Line.back() == '\r') Line.pop_back();
  return Read;
}

}  // namespace ostrel
