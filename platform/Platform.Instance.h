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
//
// The running agent also tells a later start of the same user its state (the
// diagnosis asks): whether it is switched on, listens, and on which port.
// Nothing else travels that way, never the code or the key. Linux: a
// connection that sends "s" is answered with one line, "1 1 5033" (switched
// on, listening, port), and only to a peer of the same user (SO_PEERCRED,
// checked on both ends). Windows: the first instance publishes the state in
// the named file mapping "Local\OstrelAgent.Status" as one 64-bit value; the
// asker reads it only when the mapping belongs to its own user.
//
// Every name above begins with the instance name, "OstrelAgent" for the
// agent; tests choose their own, so that they meet neither a running agent
// nor each other.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.Event.h"

namespace ostrel {

inline constexpr char kInstanceName[] = "OstrelAgent";
// The requests' names: on Windows, the registered window messages that the
// running agent's window answers (the instance name and ".ShowWindow",
// ".Quit").
inline constexpr char kShowRequestName[] = "OstrelAgent.ShowWindow";
inline constexpr char kQuitRequestName[] = "OstrelAgent.Quit";

// What the running agent says about itself.
struct TInstanceStatus {
  bool Enabled = false;    // the user's switch is on
  bool Listening = false;  // the server listens
  uint16_t Port = 0;       // its port while it listens, else 0
  bool operator==(const TInstanceStatus&) const = default;
};

enum class TInstanceAnswer {
  iaNoAgent,   // no agent of this user runs
  iaSilent,    // one runs but told no state (it is still starting, or cannot be asked)
  iaAnswered,  // it told its state
};

class TSingleInstance {
public:
  explicit TSingleInstance(const std::string& Name = kInstanceName);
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
  // In the first instance, from any thread: the state a later start that
  // asks is told from now on. Until the first call it is told nothing.
  void PublishStatus(const TInstanceStatus& Status);

private:
  struct TImpl;
  // Declared before FImpl: the thread that sets them ends with FImpl.
  TEvent FShowRequested{TEventReset::erAuto};
  TEvent FQuitRequested{TEventReset::erAuto};
  bool FFirst = true;
  std::unique_ptr<TImpl> FImpl;
};

// From any program of this user: whether an agent runs and, when it tells,
// its state. Never takes the instance itself, so an agent that starts
// meanwhile is not turned away. Waits at most about two seconds for the answer.
TInstanceAnswer AskRunningAgent(TInstanceStatus& Status, const std::string& Name = kInstanceName);

}  // namespace ostrel
