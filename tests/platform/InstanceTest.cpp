// One agent per user and instance name: the first instance, a second start
// that finds it and asks it to show itself or to end, and the state the
// running agent tells a later start. Each test takes instance names of its
// own, so that neither a running agent nor another test process is met.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "platform/Platform.Event.h"
#include "platform/Platform.Instance.h"

namespace ostrel {
namespace {

std::string NewInstanceName() { return "OstrelTest." + std::to_string(std::random_device()()); }

// Far beyond what a request takes: only a lost one hits it.
constexpr uint32_t kBoundMs = 10000;

TEST(Instance, FirstUntilItHasGone) {
  const std::string Name = NewInstanceName();
  auto Agent = std::make_unique<TSingleInstance>(Name);
  ASSERT_TRUE(Agent->First());
  EXPECT_FALSE(TSingleInstance(Name).First());
  // A later start that has gone leaves the name with the agent.
  EXPECT_FALSE(TSingleInstance(Name).First());
  // Another name is another agent.
  EXPECT_TRUE(TSingleInstance(NewInstanceName()).First());
  Agent.reset();
  EXPECT_TRUE(TSingleInstance(Name).First());
}

TEST(Instance, LaterStartsAskTheFirstToShowItselfOrToEnd) {
  const std::string Name = NewInstanceName();
  TSingleInstance Agent(Name);
  ASSERT_TRUE(Agent.First());
  TEvent* const Requests[] = {&Agent.ShowRequested(), &Agent.QuitRequested()};
  {
    TSingleInstance Later(Name);
    Later.RequestShow();
  }
  EXPECT_EQ(WaitForEvents(Requests, 2, kBoundMs), 0);
  {
    TSingleInstance Later(Name);
    Later.RequestQuit();
  }
  EXPECT_EQ(WaitForEvents(Requests, 2, kBoundMs), 1);
  // Each request was told once.
  EXPECT_EQ(WaitForEvents(Requests, 2, 0), kWaitTimeout);
}

TEST(Instance, StatusForALaterStart) {
  const std::string Name = NewInstanceName();
  TInstanceStatus Status;
  EXPECT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaNoAgent);

  auto Agent = std::make_unique<TSingleInstance>(Name);
  ASSERT_TRUE(Agent->First());
  EXPECT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaSilent);
  for (const TInstanceStatus Published :
       {TInstanceStatus{true, true, 5034}, TInstanceStatus{false, false, 0}, TInstanceStatus{true, false, 0},
        TInstanceStatus{true, true, 65535}}) {
    Agent->PublishStatus(Published);
    ASSERT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaAnswered);
    EXPECT_EQ(Status, Published);
  }
  EXPECT_EQ(AskRunningAgent(Status, NewInstanceName()), TInstanceAnswer::iaNoAgent);

  // A later start is not the agent; what it publishes reaches nobody.
  {
    TSingleInstance Later(Name);
    EXPECT_FALSE(Later.First());
    Later.PublishStatus({false, false, 1});
    ASSERT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaAnswered);
    EXPECT_EQ(Status, (TInstanceStatus{true, true, 65535}));
  }

  Agent.reset();
  EXPECT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaNoAgent);
}

}  // namespace
}  // namespace ostrel
