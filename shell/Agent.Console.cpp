/*
 * Drives the terminal agent's view. TfrmMain calls the IMainView setters, which store each text in
 * FTexts along with the flags and address rows, and print a change only once PrintSummary has set
 * FPrinting. RunConsoleCommand turns each typed line into one of the form's actions. Word
 * normalises both the commands and the yes/no answer, so both are trimmed and lower-cased the same
 * way.
 */
#include "shell/Agent.Console.h"

#include <iostream>
#include <utility>

#include "secure/Agent.Strings.h"

namespace ostrel {
namespace {

using C = TMainControl;

// A typed line as a word: without the blanks around it, in lower case.
std::string Word(const std::string& Line) {
  // Blanks here are space, tab and carriage return, so " NEU\r" becomes "neu". Only ASCII letters
  // are lowered; other bytes pass unchanged.
  const auto First = Line.find_first_not_of(" \t\r");
  if (First == std::string::npos) return "";
  const auto Last = Line.find_last_not_of(" \t\r");
  std::string Word = Line.substr(First, Last - First + 1);
  for (char& Char : Word)
    if (Char >= 'A' && Char <= 'Z') Char = static_cast<char>(Char - 'A' + 'a');
  return Word;
}

}  // namespace

TConsoleView::TConsoleView(std::ostream& Out, std::function<bool()> Ask, std::function<void()> Close)
    : FOut(Out), FAsk(std::move(Ask)), FClose(std::move(Close)) {}

const std::string& TConsoleView::Text(TMainControl Control) const {
  // A control that was never set yields this shared empty string, since a const method cannot
  // insert into FTexts.
  static const std::string None;
  const auto Found = FTexts.find(Control);
  return Found == FTexts.end() ? None : Found->second;
}

void TConsoleView::PrintSummary() {
  // First is read before FPrinting is set, so only the first summary carries the ICMP note; later
  // ones, from "code", leave it out.
  const bool First = !FPrinting;
  FPrinting = true;
  FOut << Text(C::lblTitle) << "\n";
  PrintCode();
  FOut << Text(C::lblNameCaption) << ": " << Text(C::lblName) << "\n"
       << Text(C::lblAddrCaption) << ":\n"
       << AddressLines();
  if (FPortNote) FOut << Text(C::lblPortNote) << "\n";
  FOut << UiText(TextConsoleStatus, Text(C::lblStatus)) << "\n";
  if (First && FIcmpNote) FOut << Text(C::lblIcmpNote) << "\n";
  FOut << std::flush;
}

void TConsoleView::PrintCode() {
  FOut << UiText(TextPairing) << ": " << Text(C::lblCode) << "\n" << std::flush;
}

void TConsoleView::PrintCommands() { FOut << UiText(TextConsoleCommands) << std::endl; }

void TConsoleView::PrintUnknownCommand() {
  FOut << UiText(TextConsoleUnknown) << " " << UiText(TextConsoleCommands) << std::endl;
}

void TConsoleView::SetText(TMainControl Control, const std::string& Value) {
  std::string& Old = FTexts[Control];
  // An unchanged value returns before printing, so the same status is not printed twice. Values
  // are stored even before the first summary, so that summary shows the latest ones.
  if (Old == Value) return;
  Old = Value;
  if (!FPrinting) return;
  if (Control == C::lblStatus)
    FOut << UiText(TextConsoleStatus, Value) << "\n";
  else if (Control == C::lblLastRequest)
    FOut << Value << "\n";
  else if (Control == C::lblPortNote && FPortNote)
    FOut << Value << "\n";
}

void TConsoleView::SetVisible(TMainControl Control, bool Visible) {
  // The ICMP note's visibility is only stored; it is printed by the first summary, never as a
  // change.
  if (Control == C::lblIcmpNote) FIcmpNote = Visible;
  if (Control != C::lblPortNote || Visible == FPortNote) return;
  FPortNote = Visible;
  if (FPrinting && Visible) FOut << Text(C::lblPortNote) << "\n";
}

void TConsoleView::SetAddressRows(const std::vector<TAddressRow>& Rows, const std::string& Empty) {
  if (Rows == FRows && Empty == FNoRows) return;
  FRows = Rows;
  FNoRows = Empty;
  if (FPrinting) FOut << Text(C::lblAddrCaption) << ":\n" << AddressLines() << std::flush;
}

std::string TConsoleView::AddressLines() const {
  if (FRows.empty()) return "  " + FNoRows + "\n";
  std::string Lines;
  for (const TAddressRow& Row : FRows) Lines += "  " + Row.Address + "  " + Row.InterfaceName + "\n";
  return Lines;
}

bool TConsoleView::Confirm(const TQuestion& Question) {
  FOut << Question.Text << " " << UiText(TextConsoleYesNo) << " " << std::flush;
  return FAsk();
}

void TConsoleView::ReportError(const std::string& Message) {
  std::cerr << UiText(TextStatusError, Message) << std::endl;
}

void RunConsoleCommand(const std::string& Line, TfrmMain& Form, TConsoleView& View) {
  const std::string Command = Word(Line);
  if (Command == "new" || Command == "neu") {
    // The code is compared before and after because btnNewCodeClick may leave it unchanged, for
    // instance when the question is answered no; only a changed code is printed.
    const std::string Before = Form.Code();
    Form.btnNewCodeClick();
    // Printed once the server holds the new key, so that the code works the
    // moment it appears.
    if (Form.Code() != Before) View.PrintCode();
  } else if (Command == "on" || Command == "an" || Command == "off" || Command == "aus") {
    Form.tglEnabledClick(Command == "on" || Command == "an");
  } else if (Command == "code") {
    View.PrintSummary();
  } else if (Command == "quit" || Command == "q" || Command == "exit" || Command == "ende") {
    Form.miQuitClick();
  } else if (!Command.empty()) {
    View.PrintUnknownCommand();
  }
}

bool IsConsoleYes(const std::string& Line) {
  const std::string Answer = Word(Line);
  return Answer == "y" || Answer == "yes" || Answer == "j" || Answer == "ja";
}

}  // namespace ostrel
