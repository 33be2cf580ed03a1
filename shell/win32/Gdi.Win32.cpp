/*
 * Makes the window's font for each role at one DPI and measures text as DrawTextW would draw it on
 * the screen, with each font selected only for the measurement. WindowText reads a window's
 * caption through messages with a time limit.
 */
#include "shell/win32/Gdi.Win32.h"

#include <algorithm>

#include "platform/win32/Platform.Win32.h"

namespace ostrel::win32 {

TFont RoleFont(TFontRole Role, int Dpi) {
  const TFontSpec Spec = FontSpec(Role);
  // Monospace roles ask for a fixed-pitch modern face, all others for a variable-pitch Swiss one.
  const BYTE PitchAndFamily = Spec.Monospace ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS;
  // A negative height is the em, as the font's size says.
  return TFont(CreateFontW(-FontPixels(Role, Dpi), 0, 0, 0, Spec.Weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, PitchAndFamily,
                           Utf8ToWide(Spec.Face).c_str()));
}

TFontSet::TFontSet(int Dpi) : FDpi(Dpi) {
  // Each index below the array's size is cast to a TFontRole, so the roles must be numbered from
  // zero without gaps.
  for (std::size_t Role = 0; Role < FFonts.size(); ++Role) FFonts[Role] = RoleFont(static_cast<TFontRole>(Role), Dpi);
}

RECT TGdiMetrics::Measure(TFontRole Role, const std::wstring& Text, int Width, UINT Flags) const {
  const TSelectObject Font(FDc.Get(), FFonts.Get(Role));
  RECT Rect{0, 0, Width, 0};
  // DT_CALCRECT only measures. With DT_WORDBREAK the text wraps at Width and bottom gives the
  // height; on a single line, right grows to the text's width.
  DrawTextW(FDc.Get(), Text.c_str(), -1, &Rect, DT_CALCRECT | DT_NOPREFIX | Flags);
  return Rect;
}

int TGdiMetrics::LineHeight(TFontRole Role) const { return Measure(Role, L"Ag", 0, DT_SINGLELINE).bottom; }

int TGdiMetrics::TextWidth(TFontRole Role, const std::string& Text) const {
  return Measure(Role, Utf8ToWide(Text), 0, DT_SINGLELINE).right;
}

int TGdiMetrics::WrappedHeight(TFontRole Role, const std::string& Text, int Width) const {
  return Measure(Role, Utf8ToWide(Text), Width, DT_WORDBREAK).bottom;
}

int TGdiMetrics::CheckBoxHeight() const {
  const int Dpi = FFonts.Dpi();
  return std::max(LineHeight(ControlStyle(TMainControl::chkAutostart).Font),
                  GetSystemMetricsForDpi(SM_CYMENUCHECK, static_cast<UINT>(Dpi))) +
         ScaleLength(2, Dpi);
}

std::wstring WindowText(HWND Window) {
  // Another process's window is asked with a time limit: a hung program
  // does not hang the one that asks.
  auto Ask = [Window](UINT Message, WPARAM WParam, LPARAM LParam, DWORD_PTR& Result) {
    return SendMessageTimeoutW(Window, Message, WParam, LParam, SMTO_ABORTIFHUNG, 2000, &Result) != 0;
  };
  DWORD_PTR Length = 0;
  if (!Ask(WM_GETTEXTLENGTH, 0, 0, Length)) return {};
  std::wstring Text(Length + 1, L'\0');
  // The buffer has room for the terminator. WM_GETTEXT's copied count replaces Length, and the
  // text is cut to it, in case the text shrank between the two calls; a timeout on either call
  // yields an empty string.
  if (!Ask(WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()), Length)) return {};
  Text.resize(std::min<std::size_t>(Length, Text.size() - 1));
  return Text;
}

}  // namespace ostrel::win32
