// The Windows side of the running agent's state: an agent that starts while
// the state of the one before is still held open (a later start was reading
// it) takes it over, untold until it publishes.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <random>
#include <string>

#include "platform/Platform.Instance.h"
#include "platform/win32/Platform.Win32.h"

namespace ostrel {
namespace {

TEST(InstanceWin32, StatusHeldOverARestart) {
  const std::string Name = "OstrelTest." + std::to_string(std::random_device()());
  auto Before = std::make_unique<TSingleInstance>(Name);
  Before->PublishStatus({true, true, 5033});
  const TKernelHandle Held(
      OpenFileMappingW(FILE_MAP_READ, FALSE, Utf8ToWide("Local\\" + Name + ".Status").c_str()));
  ASSERT_TRUE(Held);
  Before.reset();
  TSingleInstance After(Name);
  ASSERT_TRUE(After.First());
  TInstanceStatus Status;
  EXPECT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaSilent);
  After.PublishStatus({true, true, 5034});
  ASSERT_EQ(AskRunningAgent(Status, Name), TInstanceAnswer::iaAnswered);
  EXPECT_EQ(Status.Port, 5034);
}

}  // namespace
}  // namespace ostrel
