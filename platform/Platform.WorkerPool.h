#pragma once
// The process's shared pool of worker threads, for short jobs that may block
// (reverse name lookups). Windows: the system thread pool
// (TrySubmitThreadpoolCallback). Linux: a small pool of our own whose threads
// are started as jobs arrive and live as long as the process.
#include <functional>

namespace ostrel {

// Runs Task once on a pool thread and returns at once; jobs may run in any
// order and several at a time. An exception that escapes Task is swallowed.
// False when the job could not be queued (no pool thread could be started,
// or the process is exiting): Task has then been dropped without running.
//
// Jobs still queued when the process exits are dropped without running; jobs
// that are running may be cut off. A job must therefore own (by counted
// reference) everything it touches.
bool SubmitWork(std::function<void()> Task);

}  // namespace ostrel
