// The running agent's state for a later start of the same user: nothing
// before an agent runs, no state until it publishes one, then each state it
// publishes, and nothing again once it has gone. (On Linux the end-to-end
// diagnosis test covers the same, in a network namespace of its own.)
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "platform/Platform.Instance.h"

namespace ostrel {
namespace {

TEST(Instance, StatusForALaterStart) {
  TInstanceStatus Status;
  EXPECT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaNoAgent);

  auto Agent = std::make_unique<TSingleInstance>();
  ASSERT_TRUE(Agent->First());
  EXPECT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaSilent);
  for (const TInstanceStatus Published :
       {TInstanceStatus{true, true, 5034}, TInstanceStatus{false, false, 0}, TInstanceStatus{true, false, 0},
        TInstanceStatus{true, true, 65535}}) {
    Agent->PublishStatus(Published);
    ASSERT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaAnswered);
    EXPECT_EQ(Status, Published);
  }

  // A later start is not the agent; what it publishes reaches nobody.
  {
    TSingleInstance Later;
    EXPECT_FALSE(Later.First());
    Later.PublishStatus({false, false, 1});
    ASSERT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaAnswered);
    EXPECT_EQ(Status, (TInstanceStatus{true, true, 65535}));
  }

  Agent.reset();
  EXPECT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaNoAgent);
}

// An agent that starts while the state of the one before is still held open
// (a later start was reading it) takes it over, untold until it publishes.
TEST(Instance, StatusHeldOverARestart) {
  auto Before = std::make_unique<TSingleInstance>();
  Before->PublishStatus({true, true, 5033});
  const HANDLE Held = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\OstrelAgent.Status");
  ASSERT_NE(Held, nullptr);
  Before.reset();
  TSingleInstance After;
  ASSERT_TRUE(After.First());
  TInstanceStatus Status;
  EXPECT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaSilent);
  After.PublishStatus({true, true, 5034});
  ASSERT_EQ(AskRunningAgent(Status), TInstanceAnswer::iaAnswered);
  EXPECT_EQ(Status.Port, 5034);
  CloseHandle(Held);
}

}  // namespace
}  // namespace ostrel
