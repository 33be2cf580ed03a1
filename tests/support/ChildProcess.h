#pragma once
// A helper program that a test starts, reads line by line and kills: for
// tests of what a process that dies at a given point leaves behind.
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class TChildProcess {
public:
  // Starts Program with Args; its standard output comes to ReadLine, its
  // standard input and error are the test's. Started() tells whether it ran.
  TChildProcess(const std::string& Program, const std::vector<std::string>& Args);
  // Kills the program if it still runs, and waits for it.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const;
  // The next line of its output without the line end (LF or CR LF); empty
  // once the output has ended.
  std::string ReadLine();
  // Kills the program (SIGKILL, TerminateProcess) and waits for it. True when
  // it was still running until then.
  bool Kill();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ostrel
