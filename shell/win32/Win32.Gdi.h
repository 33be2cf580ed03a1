#pragma once
// GDI and USER objects the window owns, and the little it needs to make
// them: fonts at a DPI, colours, the application icon at a size.
#include <windows.h>

#include "platform/Platform.Handle.h"
#include "shell/MainForm.h"

namespace ostrel::win32 {

// Fonts, brushes and pens; "none" is null.
template <typename THandleType>
struct TGdiObjectTraits {
  using THandle = THandleType;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle Handle) noexcept { DeleteObject(Handle); }
};
using TFont = TScopedHandle<TGdiObjectTraits<HFONT>>;
using TBrush = TScopedHandle<TGdiObjectTraits<HBRUSH>>;
using TPen = TScopedHandle<TGdiObjectTraits<HPEN>>;

// Icons loaded with LoadImageW at a size of our own (not shared).
struct TIconTraits {
  using THandle = HICON;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle Handle) noexcept { DestroyIcon(Handle); }
};
using TIcon = TScopedHandle<TIconTraits>;

inline COLORREF ToColorRef(TRgb Color) {
  return RGB((Color >> 16) & 0xFF, (Color >> 8) & 0xFF, Color & 0xFF);
}

// A font Px pixels high (the em, as a negative LOGFONT height). Where the
// face is missing (Wine), the pitch and family pick a similar one.
inline TFont MakeFont(const wchar_t* Face, int Px, int Weight, BYTE PitchAndFamily) {
  return TFont(CreateFontW(-Px, 0, 0, 0, Weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, PitchAndFamily, Face));
}

// The program's icon resource "MAINICON" at Size × Size pixels; null when it
// cannot be loaded.
inline TIcon LoadMainIcon(HINSTANCE Instance, int Size) {
  return TIcon(static_cast<HICON>(LoadImageW(Instance, L"MAINICON", IMAGE_ICON, Size, Size, LR_DEFAULTCOLOR)));
}

}  // namespace ostrel::win32
