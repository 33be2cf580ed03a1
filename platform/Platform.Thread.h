#pragma once
// A thread object: created without running, started once, with a terminate
// mark that the body polls, a wait for the end and a finished flag. The object
// never frees itself; its owner waits for it and then frees it.
//
// A derived class must wait for its thread in its own destructor (WaitFor):
// the body is a virtual function of the derived object, and by the time the
// base destructor runs, the derived part is gone. The base destructor still
// waits, so that no system thread outlives its object, but that is a last
// resort, not a licence.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrel {

class TThread {
public:
  // StackSize 0 takes the system's default; any other size is rounded up to
  // what the system needs.
  explicit TThread(std::size_t StackSize = 0);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; a second call does nothing. Throws ESystemError when
  // the system cannot create the thread. Called by the owner.
  void Start();
  // Sets the terminate mark; the body decides when to look at it.
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until the body has returned. Returns at once when the thread was
  // never started or has already been waited for; any number of threads may
  // wait at the same time. Not from the thread itself: there it returns at
  // once without waiting.
  void WaitFor();
  // True once the body has returned (or thrown).
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Started() const { return FStarted.load(std::memory_order_acquire); }

  // Names the calling thread for debuggers. Linux keeps at most 15 bytes
  // (CutThreadName); on Windows versions without thread descriptions nothing
  // happens.
  static void SetCurrentName(const std::string& Name);
  // The calling thread's name as the system keeps it; empty when it has none
  // or the system cannot tell.
  static std::string CurrentName();
  // The size of the calling thread's stack (the reservation on Windows); 0
  // when the system cannot tell.
  static std::size_t CurrentStackSize();

protected:
  // The thread body. An exception that escapes it ends the thread quietly:
  // nothing crosses the thread boundary, and the finished flag still turns.
  virtual void Execute() = 0;

private:
  struct TImpl;
  static void Run(TThread* Self);

  std::size_t FStackSize;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::unique_ptr<TImpl> FImpl;
};

// Name cut to at most MaxBytes without splitting a UTF-8 sequence: what is
// left of a thread name where the system limits its length.
std::string CutThreadName(const std::string& Name, std::size_t MaxBytes);

}  // namespace ostrel
