#include "platform/Platform.WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Platform.Thread.h"

namespace ostrel {

namespace {

// Reverse lookups block on the network, so a few may run side by side; a
// trace starts one per distinct router.
constexpr std::size_t kMaxThreads = 8;
// How long exit waits for running jobs before it leaves them to the system.
constexpr auto kExitWait = std::chrono::milliseconds(1000);

struct TPoolState {
  std::mutex Lock;
  std::condition_variable Wake;   // a job was queued, or exit begins
  std::condition_variable Ended;  // a thread has left its loop
  std::deque<std::function<void()>> Queue;
  std::vector<std::thread> Threads;
  std::size_t Running = 0;  // threads inside their loop
  std::size_t Idle = 0;     // of those, waiting for a job
  bool Stopping = false;
};

void WorkerLoop(TPoolState& State) {
  TThread::SetCurrentName("Ostrel-Pool");
  std::unique_lock<std::mutex> Guard(State.Lock);
  for (;;) {
    State.Wake.wait(Guard, [&] { return State.Stopping || !State.Queue.empty(); });
    if (State.Stopping) break;
    std::function<void()> Task = std::move(State.Queue.front());
    State.Queue.pop_front();
    --State.Idle;
    Guard.unlock();
    try {
      Task();
    } catch (...) {
      // Nothing may cross the thread boundary; the job reports its own results.
    }
    // The job's references go before the lock is taken again: releasing them
    // may run destructors that must not run under the pool's lock.
    Task = nullptr;
    Guard.lock();
    ++State.Idle;
  }
  --State.Idle;
  --State.Running;
  State.Ended.notify_all();
}

// At exit, queued jobs are dropped and the threads are asked to leave. Those
// that leave within kExitWait are joined; if a job still blocks (a lookup
// waiting for the network), every thread is detached instead: the state is
// never freed, so a late thread never touches freed memory, and the process's
// end takes it down.
class TPoolExit {
public:
  explicit TPoolExit(TPoolState& State) : FState(State) {}
  ~TPoolExit() {
    std::deque<std::function<void()>> Dropped;
    std::vector<std::thread> Threads;
    bool AllEnded;
    {
      std::unique_lock<std::mutex> Guard(FState.Lock);
      FState.Stopping = true;
      Dropped.swap(FState.Queue);
      FState.Wake.notify_all();
      AllEnded = FState.Ended.wait_for(Guard, kExitWait, [&] { return FState.Running == 0; });
      Threads.swap(FState.Threads);
    }
    for (std::thread& Thread : Threads) {
      if (AllEnded)
        Thread.join();
      else
        Thread.detach();
    }
    // Dropped jobs release their references here, outside the lock.
  }

private:
  TPoolState& FState;
};

TPoolState& PoolState() {
  // Never freed: see TPoolExit.
  static TPoolState* const State = new TPoolState;
  static TPoolExit Exit(*State);
  return *State;
}

}  // namespace

bool SubmitWork(std::function<void()> Task) {
  TPoolState& State = PoolState();
  std::function<void()> Refused;  // dropped outside the lock
  bool Accepted = false;
  {
    std::lock_guard<std::mutex> Guard(State.Lock);
    if (State.Stopping) {
      Refused = std::move(Task);
      return false;
    }
    State.Queue.push_back(std::move(Task));
    Accepted = true;
    // A new thread only when the idle ones cannot take every queued job.
    if (State.Queue.size() > State.Idle && State.Running < kMaxThreads) {
      try {
        State.Threads.emplace_back(WorkerLoop, std::ref(State));
        ++State.Running;
        ++State.Idle;
      } catch (...) {
        // Without any thread the job would never run; otherwise it waits for
        // one of the running threads.
        if (State.Running == 0) {
          Refused = std::move(State.Queue.back());
          State.Queue.pop_back();
          Accepted = false;
        }
      }
    }
    if (Accepted) State.Wake.notify_one();
  }
  return Accepted;
}

}  // namespace ostrel
