/*
 * Runs a test's helper program with posix_spawn, with its standard output going into a pipe that
 * ReadLine reads a byte at a time. Kill sends SIGKILL and reaps the child once, and the destructor
 * kills it before closing the pipe.
 */
#include "tests/support/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrel {

struct TChildProcess::TImpl {
  pid_t Pid = 0;
  int Output = -1;
  bool Reaped = false;
};

TChildProcess::TChildProcess(const std::string& Program, const std::vector<std::string>& Args)
    : FImpl(std::make_unique<TImpl>()) {
  int Pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the dup2 copy on its stdout. If pipe2
  // fails, Pid stays 0 and Output stays -1, so Started is false and ReadLine returns empty.
  if (pipe2(Pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  std::vector<std::string> Strings{Program};
  Strings.insert(Strings.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (std::string& Arg : Strings) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  // Pid is reset on failure so Started reports false; the read end is still kept, and ReadLine
  // then meets end of file at once.
  if (posix_spawn(&FImpl->Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ) != 0) FImpl->Pid = 0;
  posix_spawn_file_actions_destroy(&Actions);
  // Without closing the parent's write end, ReadLine would block forever after the child exits
  // instead of returning empty.
  close(Pipe[1]);
  FImpl->Output = Pipe[0];
}

TChildProcess::~TChildProcess() {
  Kill();
  if (FImpl->Output >= 0) close(FImpl->Output);
}

bool TChildProcess::Started() const { return FImpl->Pid > 0; }

std::string TChildProcess::ReadLine() {
  std::string Line;
  char Byte;
  while (FImpl->Output >= 0 && read(FImpl->Output, &Byte, 1) == 1 && Byte != '\n') Line += Byte;
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return Line;
}

bool TChildProcess::Kill() {
  if (!Started() || FImpl->Reaped) return false;
  kill(FImpl->Pid, SIGKILL);
  int Status = 0;
  while (waitpid(FImpl->Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  FImpl->Reaped = true;
  // True only when this SIGKILL ended it; a child that had already exited on its own gives false.
  return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
}

}  // namespace ostrel
