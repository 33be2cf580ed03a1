#include "platform/Platform.Instance.h"

#include <windows.h>

#include <thread>

namespace ostrel {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\OstrelAgent.SingleInstance";
// The show request of a second start. The window's agent uses a registered
// window message instead; the terminal agent has no window to receive one.
constexpr wchar_t kShowEventName[] = L"Local\\OstrelAgent.ShowWindow";

}  // namespace

struct TSingleInstance::TImpl {
  HANDLE Mutex = nullptr;
  HANDLE ShowEvent = nullptr;
  HANDLE StopEvent = nullptr;
  std::thread Watcher;

  ~TImpl() {
    if (Watcher.joinable()) {
      SetEvent(StopEvent);
      Watcher.join();
    }
    for (HANDLE Handle : {Mutex, ShowEvent, StopEvent})
      if (Handle) CloseHandle(Handle);
  }
};

TSingleInstance::TSingleInstance() : FImpl(std::make_unique<TImpl>()) {
  FImpl->Mutex = CreateMutexW(nullptr, TRUE, kMutexName);
  const DWORD Error = GetLastError();
  // The mutex of an agent with other rights cannot be opened: that agent runs
  // all the same.
  if ((FImpl->Mutex && Error == ERROR_ALREADY_EXISTS) ||
      (!FImpl->Mutex && Error == ERROR_ACCESS_DENIED)) {
    FFirst = false;
    return;
  }
  FImpl->ShowEvent = CreateEventW(nullptr, FALSE, FALSE, kShowEventName);
  FImpl->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FImpl->ShowEvent || !FImpl->StopEvent) return;
  FImpl->Watcher = std::thread([this] {
    const HANDLE Handles[2] = {FImpl->StopEvent, FImpl->ShowEvent};
    while (WaitForMultipleObjects(2, Handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
      FShowRequested.Set();
  });
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::RequestShow() {
  HANDLE Event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kShowEventName);
  if (!Event) return;
  SetEvent(Event);
  CloseHandle(Event);
}

}  // namespace ostrel
