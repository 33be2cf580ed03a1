#pragma once
// GDI and USER objects the window owns and the little it needs to make and
// use them: the window's fonts at a DPI, objects selected into a device
// context for a scope, colours, the application icon at a size, and the
// measures of texts in the window's fonts.
#include <windows.h>

#include <array>
#include <string>

#include "platform/Platform.Handle.h"
#include "shell/MainForm.Style.h"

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

// Menus made with CreatePopupMenu.
struct TMenuTraits {
  using THandle = HMENU;
  static THandle Invalid() noexcept { return nullptr; }
  static void Close(THandle Menu) noexcept { DestroyMenu(Menu); }
};
using TMenu = TScopedHandle<TMenuTraits>;

// An object selected into a device context, and the one before it selected
// back when the scope ends.
class TSelectObject {
public:
  TSelectObject(HDC Dc, HGDIOBJ Object) : FDc(Dc), FOld(SelectObject(Dc, Object)) {}
  ~TSelectObject() { SelectObject(FDc, FOld); }
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;

private:
  const HDC FDc;
  const HGDIOBJ FOld;
};

// The screen's device context, for measuring text as it will be drawn.
class TScreenDc {
public:
  TScreenDc() : FDc(GetDC(nullptr)) {}
  ~TScreenDc() { ReleaseDC(nullptr, FDc); }
  TScreenDc(const TScreenDc&) = delete;
  TScreenDc& operator=(const TScreenDc&) = delete;
  HDC Get() const { return FDc; }

private:
  const HDC FDc;
};

inline COLORREF ToColorRef(TRgb Color) {
  return RGB((Color >> 16) & 0xFF, (Color >> 8) & 0xFF, Color & 0xFF);
}

// The font of Role at Dpi (FontSpec): where its face is missing (Wine), the
// pitch and family pick a similar one.
TFont RoleFont(TFontRole Role, int Dpi);

// Every font of the window at one DPI.
class TFontSet {
public:
  explicit TFontSet(int Dpi);
  HFONT Get(TFontRole Role) const { return FFonts[static_cast<std::size_t>(Role)].Get(); }
  int Dpi() const { return FDpi; }

private:
  int FDpi;
  std::array<TFont, kFontRoleCount> FFonts;
};

// The program's icon resource "MAINICON" at Size × Size pixels; null when it
// cannot be loaded.
inline TIcon LoadMainIcon(HINSTANCE Instance, int Size) {
  return TIcon(static_cast<HICON>(LoadImageW(Instance, L"MAINICON", IMAGE_ICON, Size, Size, LR_DEFAULTCOLOR)));
}

// The measures of texts in the window's fonts, taken as DrawTextW draws them
// on the screen; what the controls show is the subclass's to say.
class TGdiMetrics : public IControlMetrics {
public:
  explicit TGdiMetrics(const TFontSet& Fonts) : FFonts(Fonts) {}
  int LineHeight(TFontRole Role) const final;
  int TextWidth(TFontRole Role, const std::string& Text) const final;
  int WrappedHeight(TFontRole Role, const std::string& Text, int Width) const final;
  // The box or its caption, whichever is higher, and a pixel of room above
  // and below.
  int CheckBoxHeight() const final;

private:
  // DrawTextW's rectangle for Text: one line, or wrapped at Width.
  RECT Measure(TFontRole Role, const std::wstring& Text, int Width, UINT Flags) const;

  const TFontSet& FFonts;
  const TScreenDc FDc;
};

// The text of a window (a control's caption), also of another process's.
std::wstring WindowText(HWND Window);

}  // namespace ostrel::win32
