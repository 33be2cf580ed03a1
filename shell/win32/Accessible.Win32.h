#pragma once
// What the window's controls tell assistive technology (screen readers,
// through Active Accessibility and UI Automation's bridge to it) beyond
// what Windows' own objects for them say.
//
// A control given an own object answers WM_GETOBJECT with it: the system's
// standard object for the control, with the name, role and state set here
// laid over it. This is how the owner-drawn switch becomes a check button
// named "Agent enabled" with its checked state (Windows' object for an
// owner-drawn button is a nameless push button), how a copy button is named
// with what it copies while its caption stays "Copy", and how the decorative
// icon and dot are left out. Own objects are what other processes see
// through AccessibleObjectFromWindow, so the GUI test can read them back.
//
// Live texts (the status line) are marked for UI Automation's live regions
// through Dynamic Annotation where the system has it; each change is then
// announced with a name-change and a live-region event.
#include <windows.h>

#include <string>

namespace ostrel::win32 {

class TAccessibleObject;

// The own object of Control, made on the first call; it lives as long as
// the control (and as long after as a client holds it).
class TAccessibleControl {
public:
  explicit TAccessibleControl(HWND Control);
  // The name in place of the window's text; a change is announced.
  void SetName(const std::wstring& Name);
  // A check button (the system's object for the control is a push button),
  // checked or not; a change of the state is announced.
  void SetCheckButton(bool Checked);
  // A picture that screen readers leave out: invisible, not focusable.
  void SetDecorative();

private:
  HWND FControl;
  TAccessibleObject* FObject;  // owned by the control's subclass
};

// Marks a label as a polite live region (where the system has Dynamic
// Annotation; elsewhere the name-change event alone tells).
void MakeLiveRegion(HWND Label);
// Announces a new text of a label: a name change, and for a live region
// the live-region change.
void AnnounceText(HWND Label);

}  // namespace ostrel::win32
