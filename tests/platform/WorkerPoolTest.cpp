// The process's shared worker pool, on which the reverse name lookups of the
// traces run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Platform.WorkerPool.h"
#include "tests/support/Eventually.h"

namespace ostrel {
namespace {

// A wait that has to end; only a fault lets it run out.
constexpr int32_t kBoundMs = 10000;


// Lookups block on the network, so jobs must run side by side: each of these
// waits until all of them have started, which one thread alone never gets to.
TEST(WorkerPool, JobsRunSideBySide) {
  constexpr int kJobs = 4;
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    int Started = 0;
    int Met = 0;
  };
  auto Shared = std::make_shared<TShared>();
  for (int I = 0; I < kJobs; ++I) {
    ASSERT_TRUE(SubmitWork([Shared] {
      std::unique_lock<std::mutex> Guard(Shared->Lock);
      ++Shared->Started;
      Shared->Changed.notify_all();
      if (Shared->Changed.wait_for(Guard, std::chrono::milliseconds(kBoundMs),
                                   [&] { return Shared->Started == kJobs; }))
        ++Shared->Met;
    }));
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> Guard(Shared->Lock);
    return Shared->Met == kJobs;
  }));
}

TEST(WorkerPool, EveryJobRunsOnceAndAThrowingJobHarmsNone) {
  constexpr int kJobs = 50;
  auto Runs = std::make_shared<std::vector<std::atomic<int>>>(kJobs);
  for (int I = 0; I < kJobs; ++I) {
    ASSERT_TRUE(SubmitWork([Runs, I] {
      ++(*Runs)[static_cast<std::size_t>(I)];
      if (I % 7 == 0) throw std::runtime_error("job failed");
    }));
  }
  EXPECT_TRUE(Eventually([&] {
    return std::all_of(Runs->begin(), Runs->end(), [](const std::atomic<int>& N) { return N.load() >= 1; });
  }));
  for (const std::atomic<int>& N : *Runs) EXPECT_EQ(N.load(), 1);
}

}  // namespace
}  // namespace ostrel
