#pragma once
// What the window's rules (TfrmMain, MainForm.h) and a view of them share:
// the controls the rules speak to, the rows of the address panel, what a
// screen reader is told, and IMainView, through which the rules ask for what
// the screen shows. A view (the Win32 window, the Qt window, the terminal)
// needs this and MainForm.Colors.h; it never sees the server, the DNS-SD
// announcement or the measurements behind the rules.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/MainForm.Colors.h"

namespace ostrel {

class TfrmMain;

// The controls and menu items of the window. A view maps each to one of its
// own; frmMain stands for the window's caption. The order is the order of
// the window's stack and of its keyboard focus (MainForm.Style.h).
enum class TMainControl {
  frmMain,
  pnlTop,
  imgIcon,
  lblTitle,
  shpStatus,
  lblStatus,
  lblEnabled,
  tglEnabled,
  bvlTop,
  lblNameCaption,
  lblName,
  lblAddrCaption,
  pnlAddresses,
  lblNoAddress,  // the grey line of an address panel without rows
  lblPortNote,
  lblIcmpNote,
  grpPairing,
  lblCode,
  pnlCodeButtons,
  btnCopyCode,
  btnNewCode,
  lblHint,
  chkAutostart,
  lblLastRequest,
  lblFooter,
  miStatus,
  miSep1,
  miCopyCode,
  miEnabled,
  miShow,
  miSep2,
  miQuit,
};

enum class TMainTimer { tmrStatus, tmrCopy };

// One row of the address panel: "192.168.1.20:5033" and its interface, and
// its copy button's caption and accessible name (its caption says "Copy",
// the name also says what).
struct TAddressRow {
  std::string Address;
  std::string InterfaceName;
  std::string CopyCaption;
  std::string CopyName;
  bool operator==(const TAddressRow&) const = default;
};

// A button that can show the copy feedback: the pairing panel's "Copy"
// (Row < 0) or the copy button of address row Row.
struct TCopyButton {
  int Row = -1;
  bool operator==(const TCopyButton&) const = default;
};
inline constexpr TCopyButton kCodeCopyButton{-1};

// What assistive technology (a screen reader) is told of a control beyond
// its caption and kind.
struct TAccessible {
  // Its name where the caption does not say it, or where it has none.
  std::string Name;
  // Decoration that says nothing the texts do not: left out of what a
  // screen reader reads.
  bool Hidden = false;
  // A text that changes while the user is elsewhere (the status): every
  // change of its text is announced.
  bool Live = false;
};

// A modal question with two buttons, No the default (Enter and Escape
// answer No). Yes and No mark their access key with "&".
struct TQuestion {
  std::string Title, Text, Yes, No;
};

// What the rules ask of the screen. Texts are UTF-8.
class IMainView {
public:
  virtual ~IMainView() = default;

  // Caption of a control or menu item (frmMain: the window's caption).
  virtual void SetText(TMainControl Control, const std::string& Text) = 0;
  // Tooltip of a label (lblStatus shows its whole text there).
  virtual void SetHint(TMainControl Control, const std::string& Text) = 0;
  // lblPortNote, lblIcmpNote and lblLastRequest; hidden ones take no space.
  virtual void SetVisible(TMainControl Control, bool Visible) = 0;
  // tglEnabled, chkAutostart, miEnabled. A view may report the change back
  // through the control's click handler; the rules ignore that.
  virtual void SetChecked(TMainControl Control, bool Checked) = 0;
  // The status dot, drawn in the colour of Kind (MainColors).
  virtual void SetStatusDot(TStatusKind Kind) = 0;
  // Set once at creation, before the first text.
  virtual void SetAccessible(TMainControl Control, const TAccessible& Accessible) = 0;
  // Destroys the address panel's rows and builds Rows; with no rows, one grey
  // line with Empty. Copy buttons of the old rows are gone afterwards.
  virtual void SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) = 0;
  // Name: the button's accessible name, or empty where the caption is it.
  virtual void SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) = 0;
  // Fits the word-wrapping labels, the pairing box and the window's height.
  virtual void UpdateLayout() = 0;

  virtual void SetTrayTooltip(const std::string& Text) = 0;
  virtual void SetTrayIconVisible(bool Visible) = 0;

  virtual void SetWaitCursor(bool Waiting) = 0;
  // True for Yes.
  virtual bool Confirm(const TQuestion& Question) = 0;
  virtual void CopyToClipboard(const std::string& Text) = 0;
  // An error that a user action or the start-up ran into, shown to the user.
  virtual void ReportError(const std::string& Message) = 0;

  // Shows the window, restored if minimized, in front.
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  // Closes the window for good; the view's message loop ends.
  virtual void CloseWindow() = 0;

  // (Re)starts a timer that calls TfrmMain::TimerFired every Ms until stopped.
  virtual void StartTimer(TMainTimer Timer, uint32_t Ms) = 0;
  virtual void StopTimer(TMainTimer Timer) = 0;
};

// The form a view forwards what the user does to, while one is attached.
// Attach hands back the attachment; when it goes, the view forwards nothing
// any more, so that a form can be destroyed while its view lives on.
class TFormOutlet {
public:
  class [[nodiscard]] TAttachment {
  public:
    explicit TAttachment(TFormOutlet& Outlet) : FOutlet(&Outlet) {}
    ~TAttachment() {
      if (FOutlet) FOutlet->FForm = nullptr;
    }
    TAttachment(TAttachment&& Other) noexcept : FOutlet(Other.FOutlet) { Other.FOutlet = nullptr; }
    TAttachment(const TAttachment&) = delete;
    TAttachment& operator=(const TAttachment&) = delete;
    TAttachment& operator=(TAttachment&&) = delete;

  private:
    TFormOutlet* FOutlet;
  };

  TAttachment Attach(TfrmMain& Form) {
    FForm = &Form;
    return TAttachment(*this);
  }
  explicit operator bool() const { return FForm != nullptr; }
  TfrmMain* operator->() const { return FForm; }

private:
  TfrmMain* FForm = nullptr;
};

}  // namespace ostrel
