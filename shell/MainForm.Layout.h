#pragma once
// Where the main window's controls stand: the table of sizes and margins at
// 96 DPI, scaled to the monitor's DPI, as one function from the DPI and the
// heights of the texts (which only the view can measure) to rectangles.
//
// The content is one vertical stack inside the window's inner spacing (left
// 16, top 12, right 16, bottom 16), each item with its top and bottom margin;
// a hidden item takes no space. The window is 480 wide; its height follows
// the content. Every length is value × DPI ÷ 96, rounded to the nearest pixel.
#include <vector>

namespace ostrel {

struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool operator==(const TRect&) const = default;
};

// A length at 96 DPI on a monitor of Dpi, rounded to the nearest pixel.
int ScaleLength(int Value, int Dpi);

// The widths at which the word-wrapping texts are measured.
struct TLayoutWidths {
  int Content;  // the window's stack: lblFooter, lblPortNote, lblIcmpNote
  int Pairing;  // inside the pairing box: lblHint, the button row
};
TLayoutWidths LayoutWidths(int Dpi);

// What the view measured at Dpi, in pixels. A line is a label's auto-sized
// height in its font; a wrapped height is the text's height at its width
// from LayoutWidths, plus 2.
struct TLayoutInput {
  int Dpi = 96;
  int TitleLine = 0;     // lblTitle, Segoe UI Semibold 19 px
  int TextLine = 0;      // 12 px labels, the pairing box's caption
  int NameLine = 0;      // lblName, 13 px
  int CodeLine = 0;      // lblCode, Consolas 37 px bold
  int CheckBox = 0;      // chkAutostart
  int HintHeight = 0;    // lblHint, wrapped
  int FooterHeight = 0;  // lblFooter, wrapped (11 px)
  int PortNoteHeight = 0;
  int IcmpNoteHeight = 0;  // lblIcmpNote, wrapped
  // lblEnabled's text width. The label keeps its right edge and grows to the
  // left for a caption wider than its design width; 0 keeps that width.
  int EnabledWidth = 0;
  // 0: the panel shows one grey line instead of rows.
  int AddressRows = 0;
  bool PortNote = false;
  bool IcmpNote = false;
  bool LastRequest = false;
};

// Rectangles relative to each control's parent: the window's client area for
// the stack, pnlTop for the header's controls, grpPairing for lblCode,
// pnlCodeButtons and lblHint, pnlCodeButtons for its two buttons. Hidden
// items keep an empty rectangle.
struct TMainLayout {
  int ClientWidth = 0;
  int ClientHeight = 0;
  TRect pnlTop, bvlTop, lblNameCaption, lblName, lblAddrCaption, pnlAddresses, lblPortNote, lblIcmpNote,
      grpPairing, chkAutostart, lblLastRequest, lblFooter;
  TRect imgIcon, lblTitle, shpStatus, lblStatus, lblEnabled, tglEnabled;
  TRect lblCode, pnlCodeButtons, lblHint;
  TRect btnCopyCode, btnNewCode;
  // Inside pnlAddresses: the grey line shown when there are no rows.
  TRect lblNoAddress;
  bool operator==(const TMainLayout&) const = default;
};

TMainLayout LayoutMainForm(const TLayoutInput& Input);

// Address row Index: Row relative to the address panel, the others relative
// to the row. The copy button stands at the right, the address in Consolas
// (AddressWidth × AddressLine as measured) at the left, the interface's name
// after it, cut to the space left before the button.
struct TAddressRowLayout {
  TRect Row, Button, Address, Interface;
  bool operator==(const TAddressRowLayout&) const = default;
};
TAddressRowLayout LayoutAddressRow(int Dpi, int Index, int PanelWidth, int AddressWidth, int AddressLine,
                                   int TextLine);

}  // namespace ostrel
