#include "shell/MainForm.Colors.h"

namespace ostrel {
namespace {

// Relative luminance, scaled to 0..1000 (sRGB weights, without the gamma
// curve: enough to tell a light ground from a dark one).
int Lightness(TRgb Color) {
  const int R = (Color >> 16) & 0xFF, G = (Color >> 8) & 0xFF, B = Color & 0xFF;
  return (2126 * R + 7152 * G + 722 * B) / 2550;
}

}  // namespace

bool OwnColorsApply(const TSystemColors& System) {
  return !System.HighContrast && Lightness(System.Window) > Lightness(System.WindowText);
}

TMainColors MainColors(const TSystemColors& S) {
  TMainColors C{};
  C.Ground = S.Window;
  C.Text = S.WindowText;
  if (S.HighContrast) {
    // Only the scheme's colours. Grey text is the scheme's colour of
    // disabled things: captions and hints take the text's colour, the dot
    // of a switched-off agent the grey.
    C.GreyText = S.WindowText;
    C.Note = S.WindowText;
    C.Dot[static_cast<int>(TStatusKind::skOff)] = S.GrayText;
    C.Dot[static_cast<int>(TStatusKind::skError)] = S.WindowText;
    C.Dot[static_cast<int>(TStatusKind::skReady)] = S.Highlight;
    C.Dot[static_cast<int>(TStatusKind::skConnected)] = S.Highlight;
    C.ToggleOn = {S.Highlight, S.Highlight, S.HighlightText, S.HighlightText};
    C.ToggleOff = {S.Window, S.WindowText, S.WindowText, S.WindowText};
    return C;
  }
  C.GreyText = S.GrayText;
  C.Note = kPortNoteColor;
  C.Dot[static_cast<int>(TStatusKind::skOff)] = kDotOff;
  C.Dot[static_cast<int>(TStatusKind::skError)] = kDotError;
  C.Dot[static_cast<int>(TStatusKind::skReady)] = kDotReady;
  C.Dot[static_cast<int>(TStatusKind::skConnected)] = kDotConnected;
  C.ToggleOn = OwnColorsApply(S) ? TToggleColors{kToggleOn, kToggleOn, kToggleThumb, kToggleThumb}
                                 : TToggleColors{S.Highlight, S.Highlight, S.HighlightText, S.HighlightText};
  C.ToggleOff = {S.Window, S.GrayText, S.GrayText, S.WindowText};
  return C;
}

}  // namespace ostrel
