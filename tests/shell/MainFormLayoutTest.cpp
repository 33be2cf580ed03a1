// The window's layout: the stack with its margins, hidden items taking no
// space, the pairing box fitted to its hint, the buttons centred as one
// block, and every length scaled by the DPI; what the layout measures of a
// view's controls; the fonts and the switch's shape at each DPI.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/MainForm.Layout.h"
#include "shell/MainForm.Style.h"

namespace ostrel {
namespace {

// Text heights as a view measures them at 96 DPI, scaled like the fonts.
TLayoutInput Measured(int Dpi, int Rows, bool PortNote, bool LastRequest) {
  TLayoutInput In;
  In.Dpi = Dpi;
  In.TitleLine = ScaleLength(25, Dpi);
  In.TextLine = ScaleLength(15, Dpi);
  In.NameLine = ScaleLength(17, Dpi);
  In.CodeLine = ScaleLength(44, Dpi);
  In.CheckBox = ScaleLength(17, Dpi);
  In.HintHeight = ScaleLength(34, Dpi);
  In.FooterHeight = ScaleLength(30, Dpi);
  In.PortNoteHeight = ScaleLength(17, Dpi);
  In.AddressRows = Rows;
  In.PortNote = PortNote;
  In.LastRequest = LastRequest;
  return In;
}

TEST(MainFormLayout, StackAtEachDpi) {
  // Tops and heights of the items that move; 0 for a hidden one.
  struct TCase {
    int Dpi, Rows;
    bool Note, Request;
    int AddrTop, AddrHeight, NoteTop, GroupTop, GroupHeight, CheckTop, RequestTop, FooterTop, ClientHeight;
  } const Cases[] = {
      {96, 0, false, false, 145, 24, 0, 181, 165, 358, 0, 387, 433},
      {96, 1, true, true, 145, 30, 177, 206, 165, 383, 408, 435, 481},
      {96, 2, true, false, 145, 60, 207, 236, 165, 413, 0, 442, 488},
      {96, 3, false, true, 145, 90, 0, 247, 165, 424, 449, 476, 522},
      {120, 0, false, false, 184, 30, 0, 229, 209, 453, 0, 489, 547},
      {120, 1, true, true, 184, 38, 225, 261, 209, 485, 516, 550, 608},
      {120, 3, false, true, 184, 114, 0, 313, 209, 537, 568, 602, 660},
      {144, 0, false, false, 219, 36, 0, 273, 248, 539, 0, 583, 652},
      {144, 1, true, true, 219, 45, 267, 311, 248, 577, 615, 656, 725},
      {144, 3, false, true, 219, 135, 0, 372, 248, 638, 676, 717, 786},
      {192, 0, false, false, 290, 48, 0, 362, 330, 716, 0, 774, 866},
      {192, 1, true, true, 290, 60, 354, 412, 330, 766, 816, 870, 962},
      {192, 3, false, true, 290, 180, 0, 494, 330, 848, 898, 952, 1044},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Dpi << " DPI, " << C.Rows << " rows, note " << C.Note << ", request "
                                    << C.Request);
    const TMainLayout L = LayoutMainForm(Measured(C.Dpi, C.Rows, C.Note, C.Request));
    EXPECT_EQ(L.ClientWidth, ScaleLength(480, C.Dpi));
    EXPECT_EQ(L.pnlAddresses.Top, C.AddrTop);
    EXPECT_EQ(L.pnlAddresses.Height, C.AddrHeight);
    EXPECT_EQ(L.lblPortNote.Top, C.NoteTop);
    EXPECT_EQ(L.grpPairing.Top, C.GroupTop);
    EXPECT_EQ(L.grpPairing.Height, C.GroupHeight);
    EXPECT_EQ(L.chkAutostart.Top, C.CheckTop);
    EXPECT_EQ(L.lblLastRequest.Top, C.RequestTop);
    EXPECT_EQ(L.lblFooter.Top, C.FooterTop);
    EXPECT_EQ(L.ClientHeight, C.ClientHeight);
    // Every item of the stack spans the width inside the window's spacing.
    EXPECT_EQ(L.lblFooter.Left, ScaleLength(16, C.Dpi));
    EXPECT_EQ(L.lblFooter.Right(), L.ClientWidth - ScaleLength(16, C.Dpi));
    // The rows, or the grey line in their place.
    EXPECT_EQ(L.lblNoAddress.Height, C.Rows ? 0 : ScaleLength(15, C.Dpi));
  }
}

TEST(MainFormLayout, IcmpNoteStandsUnderTheAddressesAndThePortNote) {
  for (const int Dpi : {96, 144}) {
    for (const bool PortNote : {false, true}) {
      SCOPED_TRACE(testing::Message() << Dpi << " DPI, port note " << PortNote);
      TLayoutInput In = Measured(Dpi, 1, PortNote, true);
      const TMainLayout Without = LayoutMainForm(In);
      EXPECT_EQ(Without.lblIcmpNote, TRect{});
      In.IcmpNote = true;
      In.IcmpNoteHeight = ScaleLength(34, Dpi);
      const TMainLayout L = LayoutMainForm(In);
      const int Above = PortNote ? L.lblPortNote.Bottom() : L.pnlAddresses.Bottom();
      EXPECT_EQ(L.lblIcmpNote,
                (TRect{ScaleLength(16, Dpi), Above + ScaleLength(2, Dpi), LayoutWidths(Dpi).Content, In.IcmpNoteHeight}));
      // Everything below moves down by the note and its margin.
      const int Shift = ScaleLength(2, Dpi) + In.IcmpNoteHeight;
      EXPECT_EQ(L.grpPairing.Top, Without.grpPairing.Top + Shift);
      EXPECT_EQ(L.lblLastRequest.Top, Without.lblLastRequest.Top + Shift);
      EXPECT_EQ(L.ClientHeight, Without.ClientHeight + Shift);
    }
  }
}

TEST(MainFormLayout, FixedPlacesAt96Dpi) {
  const TMainLayout L = LayoutMainForm(Measured(96, 2, false, false));
  EXPECT_EQ(L.pnlTop, (TRect{16, 12, 448, 56}));
  EXPECT_EQ(L.bvlTop, (TRect{16, 74, 448, 2}));
  EXPECT_EQ(L.lblNameCaption.Top, 84);
  EXPECT_EQ(L.lblName.Top, 101);
  EXPECT_EQ(L.lblAddrCaption.Top, 128);
  EXPECT_EQ(L.imgIcon, (TRect{0, 4, 48, 48}));
  EXPECT_EQ(L.shpStatus, (TRect{60, 37, 9, 9}));
  EXPECT_EQ(L.lblEnabled, (TRect{290, 19, 64, 15}));
  EXPECT_EQ(L.tglEnabled, (TRect{362, 16, 50, 20}));
  // The status reaches 8 px short of "Agent enabled".
  EXPECT_EQ(L.lblStatus, (TRect{75, 33, 207, 15}));
  // A caption wider than 64 px grows to the left; the status and the title
  // end 8 px before it.
  TLayoutInput Wide = Measured(96, 2, false, false);
  Wide.EnabledWidth = 80;
  const TMainLayout W = LayoutMainForm(Wide);
  EXPECT_EQ(W.lblEnabled, (TRect{274, 19, 80, 15}));
  EXPECT_EQ(W.lblStatus, (TRect{75, 33, 191, 15}));
  EXPECT_EQ(W.lblTitle.Right(), 266);
  Wide.EnabledWidth = 50;
  EXPECT_EQ(LayoutMainForm(Wide).lblEnabled, L.lblEnabled);
  // Inside the pairing box: a 424 px row with the two buttons at 96 and 218.
  EXPECT_EQ(L.lblCode, (TRect{12, 25, 424, 44}));
  EXPECT_EQ(L.pnlCodeButtons, (TRect{12, 75, 424, 34}));
  EXPECT_EQ(L.btnCopyCode, (TRect{96, 2, 110, 28}));
  EXPECT_EQ(L.btnNewCode, (TRect{218, 2, 110, 28}));
  EXPECT_EQ(L.lblHint, (TRect{12, 117, 424, 34}));
  EXPECT_EQ(L.grpPairing.Height, L.lblHint.Bottom() + 10 + 4);
}

TEST(MainFormLayout, ButtonsCentredAndWidthsAtEachDpi) {
  struct TCase {
    int Dpi, Content, Pairing, CopyLeft, NewLeft;
  } const Cases[] = {
      {96, 448, 424, 96, 218},
      {120, 560, 528, 118, 271},
      {144, 672, 636, 144, 327},
      {192, 896, 848, 192, 436},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Dpi);
    EXPECT_EQ(LayoutWidths(C.Dpi).Content, C.Content);
    EXPECT_EQ(LayoutWidths(C.Dpi).Pairing, C.Pairing);
    const TMainLayout L = LayoutMainForm(Measured(C.Dpi, 1, false, false));
    EXPECT_EQ(L.btnCopyCode.Left, C.CopyLeft);
    EXPECT_EQ(L.btnNewCode.Left, C.NewLeft);
    EXPECT_EQ(L.pnlCodeButtons.Width, C.Pairing);
  }
}

TEST(MainFormLayout, AddressRows) {
  // Row 1 at 96 DPI in a 448 px panel; the address 130 × 17 in Consolas.
  const TAddressRowLayout R = LayoutAddressRow(96, 1, 448, 130, 17, 15);
  EXPECT_EQ(R.Row, (TRect{0, 30, 448, 30}));
  EXPECT_EQ(R.Button, (TRect{358, 2, 90, 26}));
  EXPECT_EQ(R.Address, (TRect{0, 6, 130, 17}));
  EXPECT_EQ(R.Interface, (TRect{140, 8, 210, 15}));

  const TAddressRowLayout Big = LayoutAddressRow(144, 2, 672, 195, 26, 23);
  EXPECT_EQ(Big.Row, (TRect{0, 90, 672, 45}));
  EXPECT_EQ(Big.Button, (TRect{537, 3, 135, 39}));
  EXPECT_EQ(Big.Address, (TRect{0, 9, 195, 26}));
  EXPECT_EQ(Big.Interface, (TRect{210, 12, 315, 23}));
}

// A view whose every character is 7 px wide and whose lines are the font's
// size plus 3; it wraps by characters.
class TFakeMetrics final : public IControlMetrics {
public:
  std::map<TMainControl, std::string> Texts;
  std::map<TMainControl, bool> Shows;
  std::vector<std::string> Rows;
  int Dpi = 96;

  int LineHeight(TFontRole Role) const override { return FontPixels(Role, Dpi) + 3; }
  int TextWidth(TFontRole, const std::string& Text) const override { return 7 * static_cast<int>(Text.size()); }
  int WrappedHeight(TFontRole Role, const std::string& Text, int Width) const override {
    const int Lines = (TextWidth(Role, Text) + Width - 1) / Width;
    return Lines * LineHeight(Role);
  }
  int CheckBoxHeight() const override { return 17; }
  std::string Text(TMainControl Control) const override {
    const auto Found = Texts.find(Control);
    return Found == Texts.end() ? "" : Found->second;
  }
  bool Shown(TMainControl Control) const override {
    const auto Found = Shows.find(Control);
    return Found != Shows.end() && Found->second;
  }
  std::vector<std::string> RowAddresses() const override { return Rows; }
};

TEST(MainFormLayout, MeasuresWhatTheViewShows) {
  using C = TMainControl;
  TFakeMetrics M;
  M.Texts = {{C::lblHint, std::string(100, 'h')},      // 700 px: 2 lines at 424
             {C::lblFooter, std::string(100, 'f')},    // 700 px: 2 lines at 448
             {C::lblPortNote, std::string(70, 'p')},   // 490 px: 2 lines at 448
             {C::lblIcmpNote, std::string(130, 'i')},  // 910 px: 3 lines at 448
             {C::lblEnabled, "Agent enabled"}};
  M.Shows = {{C::lblPortNote, true}, {C::lblIcmpNote, false}, {C::lblLastRequest, true}};
  M.Rows = {"192.168.1.20:5033", "10.0.0.5:5033"};
  const TLayoutInput In = MeasureLayout(M, 96);
  EXPECT_EQ(In.TitleLine, 19 + 3);
  EXPECT_EQ(In.TextLine, 12 + 3);
  EXPECT_EQ(In.NameLine, 13 + 3);
  EXPECT_EQ(In.CodeLine, 37 + 3);
  EXPECT_EQ(In.CheckBox, 17);
  // Wrapped: the hint at the pairing box's width, the others at the
  // window's; each 2 px more than its text.
  EXPECT_EQ(In.HintHeight, 2 * 15 + 2);
  EXPECT_EQ(In.FooterHeight, 2 * 14 + 2);
  EXPECT_TRUE(In.PortNote);
  EXPECT_EQ(In.PortNoteHeight, 2 * 15 + 2);
  EXPECT_FALSE(In.IcmpNote);
  EXPECT_EQ(In.IcmpNoteHeight, 0) << "a hidden note is not measured";
  EXPECT_TRUE(In.LastRequest);
  EXPECT_EQ(In.EnabledWidth, 7 * 13);
  EXPECT_EQ(In.AddressRows, 2);

  // The rows' addresses in Consolas 11 pt (15 px at 96 DPI).
  const TPlacement P = PlaceMainForm(M, 96);
  ASSERT_EQ(P.Rows.size(), 2u);
  EXPECT_EQ(P.Rows[0], LayoutAddressRow(96, 0, P.Main.pnlAddresses.Width, 7 * 17, 18, 15));
  EXPECT_EQ(P.Rows[1].Address, (TRect{0, (30 - 18) / 2, 7 * 13, 18}));
  EXPECT_EQ(P.Main, LayoutMainForm(In));
}

// The fonts' sizes: pixels scaled like every length, the addresses' 11
// points as points, both to the nearest pixel.
TEST(MainFormLayout, FontSizesAtEachDpi) {
  struct TCase {
    TFontRole Role;
    int Dpi, Px;
  } const Cases[] = {
      {TFontRole::frText, 96, 12},     {TFontRole::frText, 144, 18},    {TFontRole::frTitle, 96, 19},
      {TFontRole::frTitle, 144, 29},   {TFontRole::frName, 120, 16},    {TFontRole::frFooter, 144, 17},
      {TFontRole::frCode, 120, 46},    {TFontRole::frAddress, 96, 15},  {TFontRole::frAddress, 120, 18},
      {TFontRole::frAddress, 144, 22}, {TFontRole::frAddress, 192, 29},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(FontPixels(Case.Role, Case.Dpi), Case.Px) << static_cast<int>(Case.Role) << " at " << Case.Dpi;
}

// The switch: its track fills the control, the thumb is 12 px (scaled)
// across and stands 4 px inside the track, at the right end while on; the
// focus ring runs between the frame and the thumb.
TEST(MainFormLayout, SwitchShapeAtEachDpi) {
  struct TCase {
    int Dpi;
    bool On;
    TToggleShape Shape;
  } const Cases[] = {
      {96, true, {1, {0, 0, 50, 20}, {34, 4, 12, 12}, {2, 2, 46, 16}}},
      {96, false, {1, {0, 0, 50, 20}, {4, 4, 12, 12}, {2, 2, 46, 16}}},
      {144, true, {2, {0, 0, 75, 30}, {51, 6, 18, 18}, {4, 4, 67, 22}}},
      {144, false, {2, {0, 0, 75, 30}, {6, 6, 18, 18}, {4, 4, 67, 22}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Dpi << " DPI, on " << Case.On);
    const TToggleShape Got =
        ToggleShape(ScaleLength(50, Case.Dpi), ScaleLength(20, Case.Dpi), Case.Dpi, Case.On);
    EXPECT_EQ(Got.Line, Case.Shape.Line);
    EXPECT_EQ(Got.Track, Case.Shape.Track);
    EXPECT_EQ(Got.Thumb, Case.Shape.Thumb);
    EXPECT_EQ(Got.Focus, Case.Shape.Focus);
  }
}

TEST(MainFormLayout, ScaleRoundsToTheNearestPixel) {
  EXPECT_EQ(ScaleLength(6, 120), 8);    // 7.5
  EXPECT_EQ(ScaleLength(9, 120), 11);   // 11.25
  EXPECT_EQ(ScaleLength(37, 120), 46);  // 46.25
  EXPECT_EQ(ScaleLength(75, 120), 94);  // 93.75
  EXPECT_EQ(ScaleLength(110, 144), 165);
  EXPECT_EQ(ScaleLength(13, 168), 23);  // 22.75
}

}  // namespace
}  // namespace ostrel
