#pragma once
// "--diagnose": why the phone may not find the agent or pair with it. A short
// report in the user's language that a user can run and paste, one line per
// check, each ok, a problem (with the one thing to do about it) or not
// checked (with how to look):
//
//   agent      one runs for this user, switched on, listening (its port)
//   pairing    the stored code pairs with it: a TLS-PSK handshake over
//              loopback with the key of the stored code, and "hello"
//   addresses  the IPv4 addresses the window lists, and whether the agent
//              answers at each
//   dnssd      the system's DNS-SD service is there, and browsing finds this
//              agent's own instance with its port
//   icmp       this user may send ICMP (traceroute and the ARP scan)
//   firewall   whether the firewall lets the phone's connections in
//   network    (Windows) the category of each connected network
//
// The report never holds the code or the key. It changes nothing: no code is
// made, no setting written.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.Firewall.h"

namespace ostrel {

enum class TVerdict { vdOk, vdProblem, vdNotChecked };

struct TCheck {
  std::string Key;  // the check's name in the JSON form: "agent", "pairing", ...
  TVerdict Verdict = TVerdict::vdNotChecked;
  // A problem that keeps the phone from finding or pairing with the agent.
  // (ICMP, for one, only fails the measurements after pairing.)
  bool Blocks = false;
  std::string Text;    // what was found, in the user's language
  std::string Action;  // the one thing to do, or how to look; may be empty
};

// Runs every check, in the order above; blocks for a few seconds (the
// running agent's answer, the key derivation, browsing).
std::vector<TCheck> Diagnose();

// 1 when a check found a problem that blocks pairing, else 0.
int DiagnosisExitStatus(const std::vector<TCheck>& Checks);

// The report as text: a heading, per check its verdict, name and finding and,
// indented below it, what to do; then whether anything blocks pairing. Lines
// end with "\n". Aligned: the findings in one column after the verdicts, for
// a fixed-width font; without, one blank after each verdict (a message box's
// font is proportional).
std::string DiagnosisReport(const std::vector<TCheck>& Checks, bool Aligned = true);

// One JSON object per check and line:
// {"check":"agent","verdict":"ok","blocks":false,"text":"...","action":"..."}
// (verdict "ok", "problem" or "not checked"; the texts in the user's language).
std::string DiagnosisJson(const std::vector<TCheck>& Checks);

// The firewall's verdict on inbound TCP connections to Port of a program in
// ProgramFolder (the folder of the agent's programs, with its trailing
// separator), from what the system said. Rules count that are enabled,
// inbound, for TCP or any protocol, in a current profile, and that name one
// of these programs (for all its ports or for Port) or Port (for every
// program); a rule of another program never counts. A blocking rule wins
// over an allowing one, as in the firewall itself. Whatever the system did
// not say makes the verdict "not checked", never "ok".
TCheck CheckFirewall(const TFirewallState& State, const std::string& ProgramFolder, uint16_t Port);

// The categories of the connected networks (Windows): a public one is a
// problem, since Windows lets nothing find the PC there.
TCheck CheckNetworks(const TFirewallState& State);

// Whether a rule's port list ("*", "5033", "5000-5040", "80,443") holds Port.
bool PortListHolds(const std::string& Ports, uint16_t Port);

}  // namespace ostrel
