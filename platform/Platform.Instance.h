#pragma once
// One agent per user session. The first start holds the instance; a second
// start finds it, asks it to show itself, and ends. A start with the quit
// switch (the uninstaller's) asks it to end instead.
//
// Windows: the named mutex "Local\OstrelAgent.SingleInstance" (its "Local"
// prefix scopes it to the logon session); each request is a registered window
// message (kShowRequestName, kQuitRequestName), broadcast to the top-level
// windows, and a named event of the same name for the terminal agent. Linux:
// a per-user abstract Unix socket: whoever binds it is the first instance; a
// connection that ends without a byte is the show request, one that sends
// "q" the quit request.
#include <memory>

#include "platform/Platform.Event.h"

namespace ostrel {

// The show request's name: on Windows, the registered window message that the
// running agent's window answers.
inline constexpr char kShowRequestName[] = "OstrelAgent.ShowWindow";
inline constexpr char kQuitRequestName[] = "OstrelAgent.Quit";

class TSingleInstance {
public:
  TSingleInstance();
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when this process is the running agent. When the test itself fails
  // for another reason, the process runs without protection (true).
  bool First() const { return FFirst; }
  // From a second start: asks the running agent to show itself. Best effort.
  void RequestShow();
  // From a later start: asks the running agent to end as its "Quit" does.
  // Best effort; the agent is gone once a new instance is First().
  void RequestQuit();
  // Set (auto reset) each time a later start asked this instance to show
  // itself, or to end. Only meaningful in the first instance.
  TEvent& ShowRequested() { return FShowRequested; }
  TEvent& QuitRequested() { return FQuitRequested; }

private:
  struct TImpl;
  // Declared before FImpl: the thread that sets them ends with FImpl.
  TEvent FShowRequested{TEventReset::erAuto};
  TEvent FQuitRequested{TEventReset::erAuto};
  bool FFirst = true;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ostrel
