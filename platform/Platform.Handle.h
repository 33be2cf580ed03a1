#pragma once
// Move-only owner of one operating-system handle. The traits name the invalid
// value and the close function, because "no handle" differs between kinds
// (a null HANDLE, INVALID_HANDLE_VALUE, INVALID_SOCKET, a file descriptor of -1).
#include <utility>

namespace ostrel {

template <typename Traits>
class TScopedHandle {
public:
  using THandle = typename Traits::THandle;

  TScopedHandle() noexcept : FHandle(Traits::Invalid()) {}
  explicit TScopedHandle(THandle Handle) noexcept : FHandle(Handle) {}
  TScopedHandle(TScopedHandle&& Other) noexcept : FHandle(Other.Release()) {}
  TScopedHandle& operator=(TScopedHandle&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  TScopedHandle(const TScopedHandle&) = delete;
  TScopedHandle& operator=(const TScopedHandle&) = delete;
  ~TScopedHandle() { Reset(); }

  THandle Get() const noexcept { return FHandle; }
  bool Valid() const noexcept { return FHandle != Traits::Invalid(); }
  explicit operator bool() const noexcept { return Valid(); }

  THandle Release() noexcept { return std::exchange(FHandle, Traits::Invalid()); }
  void Reset(THandle Handle = Traits::Invalid()) noexcept {
    THandle Old = std::exchange(FHandle, Handle);
    if (Old != Traits::Invalid()) Traits::Close(Old);
  }

private:
  THandle FHandle;
};

}  // namespace ostrel
