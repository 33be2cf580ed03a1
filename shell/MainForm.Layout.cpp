/*
 * Turns the 96-DPI table of sizes into pixel rectangles. ScaleLength rounds each length to the
 * monitor's DPI. LayoutWidths gives the widths at which the view must measure its wrapping texts;
 * those heights come back through TLayoutInput. LayoutMainForm then stacks the window's items from
 * the top, keeping a running Y, and places the header's controls and the pairing box's contents in
 * their parents' coordinates. LayoutAddressRow places one address row inside the address panel.
 */
#include "shell/MainForm.Layout.h"

#include <algorithm>

namespace ostrel {
namespace {

// The table, at 96 DPI.
constexpr int kClientWidth = 480;
constexpr int kPadLeft = 16, kPadTop = 12, kPadRight = 16, kPadBottom = 16;
constexpr int kTopHeight = 56;
// The pairing box: the frame takes 2 px on each side and the caption's line
// plus 2 at the top; inside it, the box's own spacing.
constexpr int kGroupFrame = 2;
constexpr int kGroupPadLeft = 10, kGroupPadTop = 4, kGroupPadRight = 10, kGroupPadBottom = 10;
constexpr int kButtonWidth = 110, kButtonHeight = 28, kButtonTop = 2, kButtonGap = 12, kButtonRow = 34;
constexpr int kRowHeight = 30, kRowButtonWidth = 90;

}  // namespace

int ScaleLength(int Value, int Dpi) {
  const long long Product = static_cast<long long>(Value) * Dpi;
  // Adding 48 (half of 96) rounds to the nearest pixel, with halves away from zero, and negatives
  // mirror positives. For example, 9 at 120 DPI gives (1080 + 48) / 96 = 11, and -9 gives -11. The
  // product is held in long long so large values times DPI cannot overflow int.
  return static_cast<int>(Product >= 0 ? (Product + 48) / 96 : -((-Product + 48) / 96));
}

TLayoutWidths LayoutWidths(int Dpi) {
  auto S = [Dpi](int V) { return ScaleLength(V, Dpi); };
  // At 96 DPI, Content is 480 - 16 - 16 = 448 and Pairing is 448 - 2×2 - 10 - 10 = 424.
  const int Content = S(kClientWidth) - S(kPadLeft) - S(kPadRight);
  return {Content, Content - 2 * S(kGroupFrame) - S(kGroupPadLeft) - S(kGroupPadRight)};
}

TMainLayout LayoutMainForm(const TLayoutInput& In) {
  auto S = [&In](int V) { return ScaleLength(V, In.Dpi); };
  const TLayoutWidths Widths = LayoutWidths(In.Dpi);
  TMainLayout L;
  L.ClientWidth = S(kClientWidth);

  // The header, in pnlTop's coordinates; its right-anchored controls keep
  // their design distance from the right edge, which at a fixed width is
  // their scaled position.
  L.imgIcon = {0, S(4), S(48), S(48)};
  // The label never gets narrower than its scaled design width of 64.
  const int EnabledWidth = std::max(S(64), In.EnabledWidth);
  // The left edge is S(354) minus the width, so the right edge stays fixed. At 96 DPI an 80 px
  // caption starts at 274.
  L.lblEnabled = {S(290) + S(64) - EnabledWidth, S(19), EnabledWidth, In.TextLine};
  L.tglEnabled = {S(362), S(16), S(50), S(20)};
  // The title and the status line both stop 8 px short of lblEnabled, so a wider caption narrows
  // them.
  L.lblTitle = {S(60), S(6), L.lblEnabled.Left - S(60) - S(8), In.TitleLine};
  L.shpStatus = {S(60), S(37), S(9), S(9)};
  L.lblStatus = {S(75), S(33), L.lblEnabled.Left - S(75) - S(8), In.TextLine};

  // The stack. Each item: top margin, the item, bottom margin.
  int Y = S(kPadTop);
  const int X = S(kPadLeft);
  // Each call places one item at the current Y and advances Y past it and its bottom margin.
  // Skipping the call for a hidden item leaves its rectangle empty and takes no height.
  auto Stack = [&](TRect& Item, int MarginTop, int Height, int MarginBottom) {
    Y += S(MarginTop);
    Item = {X, Y, Widths.Content, Height};
    Y += Height + S(MarginBottom);
  };
  Stack(L.pnlTop, 0, S(kTopHeight), 0);
  Stack(L.bvlTop, 6, S(2), 8);
  Stack(L.lblNameCaption, 0, In.TextLine, 0);
  Stack(L.lblName, 2, In.NameLine, 10);
  Stack(L.lblAddrCaption, 0, In.TextLine, 0);
  // With no rows, the panel is one 24 px line high and holds lblNoAddress at top 4. With rows,
  // lblNoAddress stays empty.
  Stack(L.pnlAddresses, 2, In.AddressRows > 0 ? In.AddressRows * S(kRowHeight) : S(24), 0);
  L.lblNoAddress = In.AddressRows > 0 ? TRect{} : TRect{0, S(4), Widths.Content, In.TextLine};
  if (In.PortNote) Stack(L.lblPortNote, 2, In.PortNoteHeight, 0);
  if (In.IcmpNote) Stack(L.lblIcmpNote, 2, In.IcmpNoteHeight, 0);

  // Inside the pairing box.
  const int GroupX = S(kGroupFrame) + S(kGroupPadLeft);
  // The first line inside the box starts below the caption's text line, the frame, the top padding
  // and 4 more.
  int GroupY = In.TextLine + S(kGroupFrame) + S(kGroupPadTop) + S(4);
  L.lblCode = {GroupX, GroupY, Widths.Pairing, In.CodeLine};
  GroupY += In.CodeLine + S(6);
  L.pnlCodeButtons = {GroupX, GroupY, Widths.Pairing, S(kButtonRow)};
  GroupY += S(kButtonRow) + S(8);
  L.lblHint = {GroupX, GroupY, Widths.Pairing, In.HintHeight};
  // The pair of buttons centred as one block.
  const int ButtonLeft = (Widths.Pairing - S(kButtonWidth) - S(kButtonGap) - S(kButtonWidth)) / 2;
  L.btnCopyCode = {ButtonLeft, S(kButtonTop), S(kButtonWidth), S(kButtonHeight)};
  L.btnNewCode = {ButtonLeft + S(kButtonWidth) + S(kButtonGap), S(kButtonTop), S(kButtonWidth),
                  S(kButtonHeight)};
  // The box's height runs from its top to the hint's bottom, in the box's own coordinates, plus
  // the bottom padding and 4.
  Stack(L.grpPairing, 12, L.lblHint.Bottom() + S(kGroupPadBottom) + S(4), 0);

  Stack(L.chkAutostart, 12, In.CheckBox, 0);
  if (In.LastRequest) Stack(L.lblLastRequest, 8, In.TextLine, 0);
  Stack(L.lblFooter, 12, In.FooterHeight, 0);
  // Y already includes the last item's bottom margin; only the window's bottom padding is added.
  L.ClientHeight = Y + S(kPadBottom);
  return L;
}

TAddressRowLayout LayoutAddressRow(int Dpi, int Index, int PanelWidth, int AddressWidth, int AddressLine,
                                   int TextLine) {
  auto S = [Dpi](int V) { return ScaleLength(V, Dpi); };
  const int H = S(kRowHeight);
  TAddressRowLayout R;
  R.Row = {0, Index * H, PanelWidth, H};
  // The button is right-aligned in the row, 2 px inside the row at the top and bottom.
  R.Button = {PanelWidth - S(kRowButtonWidth), S(2), S(kRowButtonWidth), H - S(4)};
  R.Address = {0, (H - AddressLine) / 2, AddressWidth, AddressLine};
  const int Left = R.Address.Right() + S(10);
  // The interface name starts 10 px after the measured address and ends 8 px before the button.
  R.Interface = {Left, S(2) + (H - AddressLine) / 2, R.Button.Left - Left - S(8), TextLine};
  return R;
}

}  // namespace ostrel
