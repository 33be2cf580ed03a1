#pragma once
// The colours the window is drawn in, for both views: the window's own
// colours (the status dot's four, the teal toggle, the orange port note) on
// the desktop's default light palette; the desktop's colours where the user
// chose others. With high contrast on, every colour is one of the system's,
// so that the window reads in the user's scheme; with a dark palette the
// ground, texts and the toggle follow the palette and only the dot and the
// note keep their colours, which read on dark grounds too.
#include <cstdint>

namespace ostrel {

// RGB colours, 0xRRGGBB.
using TRgb = uint32_t;
inline constexpr TRgb kDotOff = 0xA0A0A0;        // agent switched off
inline constexpr TRgb kDotError = 0xE03C3C;      // switched on, not listening
inline constexpr TRgb kDotReady = 0x4CAF50;      // listening, nobody connected
inline constexpr TRgb kDotConnected = 0x1F8AD9;  // at least one client
inline constexpr TRgb kToggleOn = 0x138C96;      // track and frame of the toggle when on
inline constexpr TRgb kToggleThumb = 0xFFFFFF;
inline constexpr TRgb kPortNoteColor = 0xF8611A;

// What the status dot shows, as the status line says it.
enum class TStatusKind { skOff, skError, skReady, skConnected };

// The desktop's colours as a view reads them (Windows: GetSysColor and
// SPI_GETHIGHCONTRAST; Qt: the application's palette).
struct TSystemColors {
  TRgb Window = 0xFFFFFF;
  TRgb WindowText = 0x000000;
  TRgb GrayText = 0x6D6D6D;
  TRgb Highlight = 0x0078D7;
  TRgb HighlightText = 0xFFFFFF;
  bool HighContrast = false;
};

struct TToggleColors {
  TRgb Track, Frame, Thumb;
  TRgb Focus;  // the dotted focus ring inside the track
};

struct TMainColors {
  TRgb Ground;    // the window, its panels and the toggle's track when off
  TRgb Text;      // the window's text
  TRgb GreyText;  // captions, the hint, the footer, interface names
  TRgb Note;      // the port note and the ICMP note
  TRgb Dot[4];    // by TStatusKind
  TToggleColors ToggleOn, ToggleOff;

  TRgb DotColor(TStatusKind Kind) const { return Dot[static_cast<int>(Kind)]; }
  const TToggleColors& Toggle(bool On) const { return On ? ToggleOn : ToggleOff; }
};

// True for a light palette without high contrast: the window's own
// colours apply.
bool OwnColorsApply(const TSystemColors& System);
TMainColors MainColors(const TSystemColors& System);

}  // namespace ostrel
