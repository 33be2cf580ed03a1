#include "platform/Platform.WorkerPool.h"

#include <windows.h>

#include <memory>
#include <utility>

namespace ostrel {

namespace {

using TJob = std::function<void()>;

void CALLBACK RunJob(PTP_CALLBACK_INSTANCE Instance, PVOID Context) {
  std::unique_ptr<TJob> Job(static_cast<TJob*>(Context));
  // Jobs may block on the network for seconds: the pool should not count on
  // this thread coming back soon. A false answer only means no extra thread.
  CallbackMayRunLong(Instance);
  try {
    (*Job)();
  } catch (...) {
    // Nothing may cross into the system's pool thread.
  }
}

}  // namespace

bool SubmitWork(std::function<void()> Task) {
  auto Job = std::make_unique<TJob>(std::move(Task));
  if (!TrySubmitThreadpoolCallback(&RunJob, Job.get(), nullptr)) return false;
  // The callback owns the job from here on.
  Job.release();
  return true;
}

}  // namespace ostrel
