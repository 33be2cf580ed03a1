/*
 * Holds the constant tables every view reads: the window's controls, the address row's parts and
 * the tray menu, with lookups into them. It also gives font sizes, text colours and the toggle's
 * geometry. MeasureLayout reads a view's IControlMetrics, using each control's font and parent
 * from the tables, and fills a TLayoutInput. PlaceMainForm feeds that input to LayoutMainForm and
 * adds one row layout per address the metrics report.
 */
#include "shell/MainForm.Style.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ostrel {
namespace {

using C = TMainControl;
using K = TControlKind;
using F = TFontRole;
using R = TColorRole;
using T = TTextFit;
using A = TTextAlign;
using L = TMainLayout;

// Only the window's controls are listed, none of the tray menu's items. ControlStyle therefore
// throws for a menu item. A new control needs an entry here, after its parent.
constexpr std::array kControls{
    TControlStyle{C::pnlTop, "pnlTop", K::ckPanel, C::frmMain, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::pnlTop},
    TControlStyle{C::imgIcon, "imgIcon", K::ckImage, C::pnlTop, F::frText, R::crText, T::tfLine, A::taCenter, false, &L::imgIcon},
    TControlStyle{C::lblTitle, "lblTitle", K::ckLabel, C::pnlTop, F::frTitle, R::crText, T::tfLine, A::taLeft, false, &L::lblTitle},
    TControlStyle{C::shpStatus, "shpStatus", K::ckDot, C::pnlTop, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::shpStatus},
    TControlStyle{C::lblStatus, "lblStatus", K::ckLabel, C::pnlTop, F::frText, R::crText, T::tfElide, A::taLeft, false, &L::lblStatus},
    TControlStyle{C::lblEnabled, "lblEnabled", K::ckLabel, C::pnlTop, F::frText, R::crText, T::tfLine, A::taRight, false, &L::lblEnabled},
    TControlStyle{C::tglEnabled, "tglEnabled", K::ckToggle, C::pnlTop, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::tglEnabled},
    TControlStyle{C::bvlTop, "bvlTop", K::ckLine, C::frmMain, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::bvlTop},
    TControlStyle{C::lblNameCaption, "lblNameCaption", K::ckLabel, C::frmMain, F::frText, R::crGrey, T::tfLine, A::taLeft, false, &L::lblNameCaption},
    TControlStyle{C::lblName, "lblName", K::ckLabel, C::frmMain, F::frName, R::crText, T::tfElide, A::taLeft, false, &L::lblName},
    TControlStyle{C::lblAddrCaption, "lblAddrCaption", K::ckLabel, C::frmMain, F::frText, R::crGrey, T::tfLine, A::taLeft, false, &L::lblAddrCaption},
    TControlStyle{C::pnlAddresses, "pnlAddresses", K::ckPanel, C::frmMain, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::pnlAddresses},
    TControlStyle{C::lblNoAddress, "lblNoAddress", K::ckLabel, C::pnlAddresses, F::frText, R::crGrey, T::tfLine, A::taLeft, false, &L::lblNoAddress},
    TControlStyle{C::lblPortNote, "lblPortNote", K::ckLabel, C::frmMain, F::frText, R::crNote, T::tfWrap, A::taLeft, true, &L::lblPortNote},
    TControlStyle{C::lblIcmpNote, "lblIcmpNote", K::ckLabel, C::frmMain, F::frText, R::crNote, T::tfWrap, A::taLeft, true, &L::lblIcmpNote},
    TControlStyle{C::grpPairing, "grpPairing", K::ckGroup, C::frmMain, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::grpPairing},
    TControlStyle{C::lblCode, "lblCode", K::ckLabel, C::grpPairing, F::frCode, R::crText, T::tfLine, A::taCenter, false, &L::lblCode},
    TControlStyle{C::pnlCodeButtons, "pnlCodeButtons", K::ckPanel, C::grpPairing, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::pnlCodeButtons},
    TControlStyle{C::btnCopyCode, "btnCopyCode", K::ckButton, C::pnlCodeButtons, F::frText, R::crText, T::tfLine, A::taCenter, false, &L::btnCopyCode},
    TControlStyle{C::btnNewCode, "btnNewCode", K::ckButton, C::pnlCodeButtons, F::frText, R::crText, T::tfLine, A::taCenter, false, &L::btnNewCode},
    TControlStyle{C::lblHint, "lblHint", K::ckLabel, C::grpPairing, F::frText, R::crGrey, T::tfWrap, A::taLeft, false, &L::lblHint},
    TControlStyle{C::chkAutostart, "chkAutostart", K::ckCheckBox, C::frmMain, F::frText, R::crText, T::tfLine, A::taLeft, false, &L::chkAutostart},
    TControlStyle{C::lblLastRequest, "lblLastRequest", K::ckLabel, C::frmMain, F::frText, R::crGrey, T::tfElide, A::taLeft, true, &L::lblLastRequest},
    TControlStyle{C::lblFooter, "lblFooter", K::ckLabel, C::frmMain, F::frFooter, R::crGrey, T::tfWrap, A::taLeft, false, &L::lblFooter},
};

// RowPartStyle indexes this array by the enum's value, so the entries must stay in TRowPart's
// declaration order.
constexpr std::array kRowParts{
    TRowPartStyle{TRowPart::rpPanel, "rowAddress", K::ckPanel, F::frText, R::crText, T::tfLine, &TAddressRowLayout::Row},
    TRowPartStyle{TRowPart::rpButton, "btnCopyAddress", K::ckButton, F::frText, R::crText, T::tfLine, &TAddressRowLayout::Button},
    TRowPartStyle{TRowPart::rpAddress, "lblAddress", K::ckLabel, F::frAddress, R::crText, T::tfLine, &TAddressRowLayout::Address},
    TRowPartStyle{TRowPart::rpInterface, "lblInterface", K::ckLabel, F::frText, R::crGrey, T::tfElide, &TAddressRowLayout::Interface},
};

// The flags are, in order, Separator, Enabled, Checkable and Default. miStatus is the only
// disabled item, miEnabled the only checkable one and miShow the default.
constexpr std::array kTrayMenu{
    TMenuItemStyle{C::miStatus, "miStatus", false, false, false, false},
    TMenuItemStyle{C::miSep1, "miSep1", true, true, false, false},
    TMenuItemStyle{C::miCopyCode, "miCopyCode", false, true, false, false},
    TMenuItemStyle{C::miEnabled, "miEnabled", false, true, true, false},
    TMenuItemStyle{C::miShow, "miShow", false, true, false, true},
    TMenuItemStyle{C::miSep2, "miSep2", true, true, false, false},
    TMenuItemStyle{C::miQuit, "miQuit", false, true, false, false},
};

}  // namespace

// frText and any value outside the cases fall through to the plain 12 px face below.
TFontSpec FontSpec(TFontRole Role) {
  switch (Role) {
    case F::frTitle: return {"Segoe UI Semibold", 19, false, 600, false};
    case F::frName: return {"Segoe UI", 13, false, 400, false};
    case F::frFooter: return {"Segoe UI", 11, false, 400, false};
    case F::frCode: return {"Consolas", 37, false, 700, true};
    case F::frAddress: return {"Consolas", 11, true, 400, true};
    case F::frText: break;
  }
  return {"Segoe UI", 12, false, 400, false};
}

int FontPixels(TFontRole Role, int Dpi) {
  const TFontSpec Spec = FontSpec(Role);
  // A point size becomes pixels as Size × Dpi / 72, rounded. 11 pt at 96 DPI gives (1056 + 36) /
  // 72 = 15. A pixel size is scaled like any other length.
  return Spec.Points ? (Spec.Size * Dpi + 36) / 72 : ScaleLength(Spec.Size, Dpi);
}

// crText and any unlisted role use the window's text colour.
TRgb TextColor(const TMainColors& Colors, TColorRole Role) {
  switch (Role) {
    case R::crGrey: return Colors.GreyText;
    case R::crNote: return Colors.Note;
    case R::crText: break;
  }
  return Colors.Text;
}

std::span<const TControlStyle> MainControls() { return kControls; }

// This is a linear search, so it finds the first entry for Control.
const TControlStyle& ControlStyle(TMainControl Control) {
  const auto Found =
      std::find_if(kControls.begin(), kControls.end(), [Control](const TControlStyle& S) { return S.Control == Control; });
  if (Found == kControls.end()) throw std::logic_error("not a control of the window");
  return *Found;
}

std::span<const TRowPartStyle> RowParts() { return kRowParts; }

// There is no search here: the part's enum value is its position in kRowParts.
const TRowPartStyle& RowPartStyle(TRowPart Part) { return kRowParts[static_cast<std::size_t>(Part)]; }

TToggleShape ToggleShape(int Width, int Height, int Dpi, bool On) {
  TToggleShape Shape;
  // The frame is never thinner than 1 px.
  Shape.Line = std::max(1, ScaleLength(1, Dpi));
  Shape.Track = {0, 0, Width, Height};
  const int Gap = ScaleLength(4, Dpi);
  const int Size = Height - 2 * Gap;
  // At 96 DPI a 50 × 20 switch has a 4 px gap, so the thumb is 12 px. Its left edge is 34 while on
  // and 4 while off.
  Shape.Thumb = {On ? Width - Gap - Size : Gap, Gap, Size, Size};
  const int Ring = 2 * Shape.Line;
  // The ring sits two frame widths inside the track. At 96 DPI that is {2, 2, 46, 16}.
  Shape.Focus = {Ring, Ring, Width - 2 * Ring, Height - 2 * Ring};
  return Shape;
}

std::span<const TMenuItemStyle> TrayMenu() { return kTrayMenu; }

TLayoutInput MeasureLayout(const IControlMetrics& Metrics, int Dpi) {
  const TLayoutWidths Widths = LayoutWidths(Dpi);
  // The layout's text line is measured through lblNameCaption's font, which is frText.
  auto Line = [&](TMainControl Control) { return Metrics.LineHeight(ControlStyle(Control).Font); };
  // A word-wrapping label spans its parent's width.
  auto Wrapped = [&](TMainControl Control) {
    const TControlStyle& Style = ControlStyle(Control);
    // Only children of the pairing box, namely lblHint, wrap at the narrower Pairing width; every
    // other wrapped label uses Content.
    const int Width = Style.Parent == C::grpPairing ? Widths.Pairing : Widths.Content;
    return Metrics.WrappedHeight(Style.Font, Metrics.Text(Control), Width) + 2;
  };
  TLayoutInput In;
  In.Dpi = Dpi;
  In.TitleLine = Line(C::lblTitle);
  In.TextLine = Line(C::lblNameCaption);
  In.NameLine = Line(C::lblName);
  In.CodeLine = Line(C::lblCode);
  In.CheckBox = Metrics.CheckBoxHeight();
  In.HintHeight = Wrapped(C::lblHint);
  In.FooterHeight = Wrapped(C::lblFooter);
  // LayoutMainForm widens the label only when this width exceeds the scaled 64.
  In.EnabledWidth = Metrics.TextWidth(ControlStyle(C::lblEnabled).Font, Metrics.Text(C::lblEnabled));
  In.PortNote = Metrics.Shown(C::lblPortNote);
  // The note heights are measured only when the note is shown and otherwise stay 0, matching the
  // skipped Stack calls.
  if (In.PortNote) In.PortNoteHeight = Wrapped(C::lblPortNote);
  In.IcmpNote = Metrics.Shown(C::lblIcmpNote);
  if (In.IcmpNote) In.IcmpNoteHeight = Wrapped(C::lblIcmpNote);
  In.LastRequest = Metrics.Shown(C::lblLastRequest);
  // This count decides whether the panel shows rows or the single grey line.
  In.AddressRows = static_cast<int>(Metrics.RowAddresses().size());
  return In;
}

TPlacement PlaceMainForm(const IControlMetrics& Metrics, int Dpi) {
  const TLayoutInput In = MeasureLayout(Metrics, Dpi);
  TPlacement P;
  P.Main = LayoutMainForm(In);
  // Each row's address is measured in the row's Consolas font, so the interface name starts right
  // after that particular address.
  const TFontRole Address = RowPartStyle(TRowPart::rpAddress).Font;
  const int AddressLine = Metrics.LineHeight(Address);
  const std::vector<std::string> Rows = Metrics.RowAddresses();
  for (std::size_t I = 0; I < Rows.size(); ++I)
    P.Rows.push_back(LayoutAddressRow(Dpi, static_cast<int>(I), P.Main.pnlAddresses.Width,
                                      Metrics.TextWidth(Address, Rows[I]), AddressLine, In.TextLine));
  return P;
}

}  // namespace ostrel
