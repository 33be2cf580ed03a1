#pragma once
// A thread object: created without running, started once, with a terminate
// mark that the body polls, a wait for the end and a finished flag. The object
// never frees itself; its owner waits for it and then frees it.
//
// A derived class must wait for its thread in its own destructor: the body is
// a virtual function of the derived object.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrel {

class TThread {
public:
  // StackSize 0 takes the system's default.
  explicit TThread(std::size_t StackSize = 0);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread; a second call does nothing. Throws ESystemError when
  // the system cannot create the thread.
  void Start();
  // Sets the terminate mark; the body decides when to look at it.
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  // Waits until the body has returned. Returns at once when the thread was
  // never started or has already been waited for. Not from the thread itself.
  void WaitFor();
  // True once the body has returned (or thrown).
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Started() const { return FStarted; }

  // Names the calling thread for debuggers. Linux keeps at most 15 bytes.
  static void SetCurrentName(const std::string& Name);

protected:
  // The thread body. An exception that escapes it ends the thread quietly:
  // nothing crosses the thread boundary.
  virtual void Execute() = 0;

private:
  struct TImpl;
  static void Run(TThread* Self);

  std::size_t FStackSize;
  bool FStarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ostrel
