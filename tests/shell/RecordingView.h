#pragma once
// A view that keeps what the window's rules asked of it: the texts, states
// and rows as a screen would show them, and the order of the calls that
// matter. The toggle and the check box report a SetChecked back through
// their click handlers, as a toolkit's controls do.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/MainForm.h"

namespace ostrel {

class TRecordingView final : public IMainView {
public:
  TfrmMain* Form = nullptr;  // set to get the echoes of SetChecked
  std::map<TMainControl, std::string> Texts;
  std::map<TMainControl, std::string> Hints;
  std::set<TMainControl> Visible;
  std::map<TMainControl, bool> Checked;
  TStatusKind Dot = TStatusKind::skOff;
  std::map<TMainControl, TAccessible> Accessible;
  std::vector<TAddressRow> Rows;
  std::string NoRows;
  int RowBuilds = 0;
  std::map<int, std::string> CopyCaptions;  // by TCopyButton::Row
  std::map<int, std::string> CopyNames;     // the accessible names, by TCopyButton::Row
  int Layouts = 0;
  std::string TrayTip;
  bool TrayIcon = false;
  int WaitCursors = 0;  // the number shown and not yet restored
  std::vector<bool> Answers;  // the next Confirm answers, front first; No when empty
  std::vector<TQuestion> Questions;
  std::string Clipboard;
  std::vector<std::string> Errors;
  bool Shown = false;
  bool Closed = false;
  std::map<TMainTimer, uint32_t> Timers;  // the running ones, by interval
  std::vector<std::string> Log;  // SetAddressRows, SetCopyCaption, window actions
  bool FailRows = false;  // SetAddressRows raises, as a view that cannot create controls

  const std::string& Text(TMainControl Control) { return Texts[Control]; }
  bool IsVisible(TMainControl Control) const { return Visible.count(Control) > 0; }

  void SetText(TMainControl Control, const std::string& Text) override { Texts[Control] = Text; }
  void SetHint(TMainControl Control, const std::string& Text) override { Hints[Control] = Text; }
  void SetVisible(TMainControl Control, bool On) override {
    if (On)
      Visible.insert(Control);
    else
      Visible.erase(Control);
  }
  void SetChecked(TMainControl Control, bool On) override {
    Checked[Control] = On;
    if (!Form) return;
    if (Control == TMainControl::tglEnabled) Form->tglEnabledClick(On);
    if (Control == TMainControl::chkAutostart) Form->chkAutostartClick(On);
  }
  void SetStatusDot(TStatusKind Kind) override { Dot = Kind; }
  void SetAccessible(TMainControl Control, const TAccessible& A) override { Accessible[Control] = A; }
  void SetAddressRows(const std::vector<TAddressRow>& NewRows, const std::string& Empty) override {
    if (FailRows) throw std::runtime_error("no controls");
    Rows = NewRows;
    NoRows = Empty;
    ++RowBuilds;
    // The rows' buttons are new ones.
    for (auto* Map : {&CopyCaptions, &CopyNames})
      for (auto It = Map->begin(); It != Map->end();) It = It->first >= 0 ? Map->erase(It) : std::next(It);
    Log.push_back("rows");
  }
  void SetCopyCaption(TCopyButton Button, const std::string& Caption, const std::string& Name) override {
    CopyCaptions[Button.Row] = Caption;
    CopyNames[Button.Row] = Name;
    Log.push_back("caption " + std::to_string(Button.Row) + " " + Caption);
  }
  void UpdateLayout() override { ++Layouts; }
  void SetTrayTooltip(const std::string& Text) override { TrayTip = Text; }
  void SetTrayIconVisible(bool On) override { TrayIcon = On; }
  void SetWaitCursor(bool Waiting) override { WaitCursors += Waiting ? 1 : -1; }
  bool Confirm(const TQuestion& Question) override {
    Questions.push_back(Question);
    if (Answers.empty()) return false;
    const bool Answer = Answers.front();
    Answers.erase(Answers.begin());
    return Answer;
  }
  void CopyToClipboard(const std::string& Text) override { Clipboard = Text; }
  void ReportError(const std::string& Message) override { Errors.push_back(Message); }
  void ShowWindow() override {
    Shown = true;
    Log.push_back("show");
  }
  void HideWindow() override {
    Shown = false;
    Log.push_back("hide");
  }
  void CloseWindow() override {
    Closed = true;
    Log.push_back("close");
  }
  void StartTimer(TMainTimer Timer, uint32_t Ms) override { Timers[Timer] = Ms; }
  void StopTimer(TMainTimer Timer) override { Timers.erase(Timer); }
};

}  // namespace ostrel
