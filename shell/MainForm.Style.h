#pragma once
// What every control of the window is, once for all views: its kind, its
// parent, its font, the colour of its text, whether its text wraps or ends
// in "…", and which rectangle of the layout is its own; the address rows'
// parts; the switch's shape; the tray menu. A view creates, fonts, colours
// and places its controls from these tables, and the tests check the views
// against them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/MainForm.Layout.h"
#include "shell/MainForm.View.h"

namespace ostrel {

// The window's fonts.
enum class TFontRole {
  frText,     // Segoe UI 12 px: labels, buttons, the check box, the group's caption
  frTitle,    // Segoe UI Semibold 19 px
  frName,     // Segoe UI 13 px: the name on the network
  frFooter,   // Segoe UI 11 px
  frCode,     // Consolas 37 px bold
  frAddress,  // Consolas 11 pt: the rows' addresses
};
inline constexpr std::size_t kFontRoleCount = 6;

struct TFontSpec {
  const char* Face;
  int Size;      // at 96 DPI: pixels, or points where Points is set
  bool Points;
  int Weight;    // 400 normal, 600 semibold, 700 bold
  bool Monospace;  // where Face is missing, a fixed-pitch face stands in
};
TFontSpec FontSpec(TFontRole Role);
// The font's height (its em) in pixels at Dpi: pixel sizes scaled like every
// length, point sizes as points (1/72 inch), both rounded to the nearest pixel.
int FontPixels(TFontRole Role, int Dpi);

// The colour of a control's text, from MainColors.
enum class TColorRole { crText, crGrey, crNote };
TRgb TextColor(const TMainColors& Colors, TColorRole Role);

// How a label's text fits its rectangle.
enum class TTextFit {
  tfLine,   // one line as it is
  tfElide,  // one line, cut with "…" at the end when too long
  tfWrap,   // wrapped at word boundaries; the layout fits the height
};

enum class TTextAlign { taLeft, taRight, taCenter };

enum class TControlKind {
  ckPanel,     // holds other controls, in the window's colour, no border
  ckImage,     // the application icon, centred, unscaled
  ckLabel,
  ckDot,       // a filled circle in the status colour
  ckToggle,    // the on/off switch (ToggleShape)
  ckLine,      // a sunken horizontal line
  ckGroup,     // a group box with its caption
  ckButton,
  ckCheckBox,
};

struct TControlStyle {
  TMainControl Control;
  const char* Name;  // what a view calls it where it names its controls (Qt's objectName)
  TControlKind Kind;
  TMainControl Parent;  // frmMain: the window's client area
  TFontRole Font;
  TColorRole Color;
  TTextFit Fit;
  TTextAlign Align;
  bool Hidden;  // until the rules show it
  TRect TMainLayout::*Place;
};

// Every control of the window, in creation order, which is the order of the
// keyboard's focus: a control's parent comes before it.
std::span<const TControlStyle> MainControls();
const TControlStyle& ControlStyle(TMainControl Control);

// The parts of an address row, children of the row's panel (Row: the panel
// itself, in pnlAddresses).
enum class TRowPart { rpPanel, rpButton, rpAddress, rpInterface };
struct TRowPartStyle {
  TRowPart Part;
  const char* Name;  // with the row's index after it: "lblAddress0"
  TControlKind Kind;
  TFontRole Font;
  TColorRole Color;
  TTextFit Fit;
  TRect TAddressRowLayout::*Place;
};
std::span<const TRowPartStyle> RowParts();
const TRowPartStyle& RowPartStyle(TRowPart Part);

// The switch drawn in a control of Width × Height at Dpi, relative to the
// control: the track fills it, rounded at the ends, with a frame Line wide;
// the round thumb stands 4 px (scaled) inside the track, at the right while
// on; the dotted focus ring runs inside the frame, around the thumb.
struct TToggleShape {
  int Line;
  TRect Track, Thumb, Focus;
};
TToggleShape ToggleShape(int Width, int Height, int Dpi, bool On);

// The tray icon's menu, top to bottom.
struct TMenuItemStyle {
  TMainControl Item;
  const char* Name;
  bool Separator;
  bool Enabled;    // false: shown greyed (the status, information only)
  bool Checkable;  // shows a tick while SetChecked says so
  bool Default;    // shown bold; what a double click on the icon does
};
std::span<const TMenuItemStyle> TrayMenu();

// What a view reads of its controls to lay them out, in pixels at its DPI.
class IControlMetrics {
public:
  virtual ~IControlMetrics() = default;
  // A label's height for one line of text in the font of Role.
  virtual int LineHeight(TFontRole Role) const = 0;
  // Text on one line in the font of Role: its width.
  virtual int TextWidth(TFontRole Role, const std::string& Text) const = 0;
  // Text wrapped at word boundaries at Width in the font of Role: its height.
  virtual int WrappedHeight(TFontRole Role, const std::string& Text, int Width) const = 0;
  // The check box with its caption.
  virtual int CheckBoxHeight() const = 0;
  // What Control shows now, and whether it is shown at all (by its own
  // state: the window as a whole may be hidden in the tray).
  virtual std::string Text(TMainControl Control) const = 0;
  virtual bool Shown(TMainControl Control) const = 0;
  // The address of each row, top to bottom.
  virtual std::vector<std::string> RowAddresses() const = 0;
};

// The measures the layout takes, read through Metrics: the lines of each
// font, every word-wrapping label that is shown at its parent's width (its
// text's height plus 2), the caption of the switch, the rows.
TLayoutInput MeasureLayout(const IControlMetrics& Metrics, int Dpi);

// Every control's rectangle at Dpi (by its Place in MainControls()) and
// every row's parts.
struct TPlacement {
  TMainLayout Main;
  std::vector<TAddressRowLayout> Rows;
};
TPlacement PlaceMainForm(const IControlMetrics& Metrics, int Dpi);

}  // namespace ostrel
