#pragma once
// One agent per user session. The first start holds the instance; a second
// start finds it, asks it to show itself, and ends.
//
// Windows: the named mutex "Local\OstrelAgent.SingleInstance" (its "Local"
// prefix scopes it to the logon session); the show request is the registered
// window message kShowRequestName, broadcast to the top-level windows, and a
// named event for the terminal agent. Linux: a per-user abstract Unix socket:
// whoever binds it is the first instance, and a connect to it is the show
// request.
#include <memory>

#include "platform/Platform.Event.h"

namespace ostrel {

// The show request's name: on Windows, the registered window message that the
// running agent's window answers.
inline constexpr char kShowRequestName[] = "OstrelAgent.ShowWindow";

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
  // Set (auto reset) each time a later start asked this instance to show
  // itself. Only meaningful in the first instance.
  TEvent& ShowRequested() { return FShowRequested; }

private:
  struct TImpl;
  // Declared before FImpl: the thread that sets it ends with FImpl.
  TEvent FShowRequested{TEventReset::erAuto};
  bool FFirst = true;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ostrel
