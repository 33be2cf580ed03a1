// The diagnosis's decisions that need no running system: the firewall's
// verdict over rule records (no Wine prefix can hold real rules), the network
// categories, the rules' port lists, and the report's exit status and forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "secure/Agent.Strings.h"
#include "shell/Agent.Diagnosis.h"

namespace ostrel {
namespace {

// The folder handed to CheckFirewall; both program paths below are built from it, and a rule
// naming either program counts as the agent's, even with the path in other letter case.
constexpr const char* kFolder = "C:\\Users\\Ann\\AppData\\Local\\Programs\\Ostrel Agent\\";
// The port every check looks for: the port lists "5033" and "5000-5040" hold it, while "5034" and
// "80,443" do not.
constexpr uint16_t kPort = 5033;

// Every rule starts enabled, inbound, TCP and for all profiles, with "*" as its ports, so a case
// that changes one field shows that field alone deciding whether the rule counts.
TFirewallRule Rule(const std::string& Name, bool Allow, const std::string& Application,
                   const std::string& Ports = "*") {
  TFirewallRule R;
  R.Name = Name;
  R.Enabled = true;
  R.Inbound = true;
  R.Allow = Allow;
  R.Application = Application;
  R.Protocol = kFwProtocolTcp;
  R.LocalPorts = Ports;
  R.Profiles = kFwProfileAll;
  return R;
}

// The agent's program and the console program in the same folder; an allow rule for either one
// satisfies the check.
const std::string kAgentExe = std::string(kFolder) + "ostrel-agent.exe";
const std::string kCliExe = std::string(kFolder) + "ostrel-agent-cli.exe";

// The firewall as Windows has it by default on a private network: on,
// inbound blocked unless a rule allows it, no rules.
TFirewallState PrivateNetwork() {
  TFirewallState State;
  // Readable must be set, or CheckFirewall reports the firewall as unreadable, as the last case
  // shows by resetting the whole state.
  State.Readable = true;
  TFirewallProfile Profile;
  Profile.Type = kFwProfilePrivate;
  Profile.Enabled = true;
  // Blocking all inbound is left off so that rules still matter; turning it on overrides even an
  // allow rule.
  Profile.BlocksAllInbound = false;
  // Default blocking is what makes an allow rule necessary; turning it off gives the default-allow
  // verdict with no rule at all.
  Profile.BlocksInboundByDefault = true;
  State.Profiles = std::vector<TFirewallProfile>{Profile};
  // An empty list means no rules were found; a reset list (no value) means the list could not be
  // read, which gives the not-checked verdict instead.
  State.Rules = std::vector<TFirewallRule>{};
  return State;
}

// Each case starts from the private-network default, applies its Setup, and expects one verdict
// and the start of one finding's text.
TEST(Diagnosis, FirewallRuleDecision) {
  using Change = std::function<void(TFirewallState&)>;
  // Replaces the whole rule list, so the rules given are the only ones the check sees.
  const auto With = [](std::vector<TFirewallRule> Rules) {
    return Change([Rules](TFirewallState& S) { S.Rules = Rules; });
  };
  // The allow rule of the agent's program, with one thing changed.
  const auto Allowing = [](std::function<void(TFirewallRule&)> Edit) {
    return Change([Edit](TFirewallState& S) {
      TFirewallRule R = Rule("A", true, kAgentExe);
      Edit(R);
      S.Rules = std::vector<TFirewallRule>{R};
    });
  };
  // The Setup functions edit the state in place; Text is compared only up to its placeholder.
  struct TCase {
    const char* Name;
    Change Setup;
    TVerdict Verdict;
    TTextKey Text;  // the finding's text (without its placeholder)
  } const Cases[] = {
      {"block rule", With({Rule("Ostrel Agent", false, kAgentExe)}), TVerdict::vdProblem, TextDiagFirewallBlockRule},
      {"allow rule", With({Rule("Ostrel Agent", true, kAgentExe)}), TVerdict::vdOk, TextDiagFirewallAllowed},
      {"allow rule of the console program", With({Rule("cli", true, kCliExe)}), TVerdict::vdOk,
       TextDiagFirewallAllowed},
      {"default block without a rule", With({}), TVerdict::vdProblem, TextDiagFirewallNoAllowRule},
      {"another program's rule", With({Rule("Other", true, "C:\\Program Files\\Other\\other.exe")}),
       TVerdict::vdProblem, TextDiagFirewallNoAllowRule},
      {"another program's block rule on the port",
       With({Rule("Other", false, "C:\\Program Files\\Other\\other.exe", "5033")}), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"block wins over allow", With({Rule("allow", true, kAgentExe), Rule("block", false, kAgentExe)}),
       TVerdict::vdProblem, TextDiagFirewallBlockRule},
      {"the path in other letter case",
       With({Rule("A", true, "c:\\users\\ann\\appdata\\local\\programs\\ostrel agent\\OSTREL-AGENT.EXE")}),
       TVerdict::vdOk, TextDiagFirewallAllowed},
      {"port rule for every program", With({Rule("Port", true, "", "5033")}), TVerdict::vdOk, TextDiagFirewallAllowed},
      {"port range rule", With({Rule("Range", true, "", "5000-5040")}), TVerdict::vdOk, TextDiagFirewallAllowed},
      {"rule for every program and port", With({Rule("Any", true, "", "*")}), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"port rule for other ports", With({Rule("Web", true, "", "80,443")}), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"program rule for other ports", With({Rule("A", true, kAgentExe, "80")}), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"block rule for every program on the port", With({Rule("Shut", false, "", "5033")}), TVerdict::vdProblem,
       TextDiagFirewallBlockRule},
      {"UDP only", Allowing([](TFirewallRule& R) { R.Protocol = kFwProtocolUdp; }), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"any protocol", Allowing([](TFirewallRule& R) { R.Protocol = kFwProtocolAny; }), TVerdict::vdOk,
       TextDiagFirewallAllowed},
      {"disabled allow rule", Allowing([](TFirewallRule& R) { R.Enabled = false; }), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"outbound allow rule", Allowing([](TFirewallRule& R) { R.Inbound = false; }), TVerdict::vdProblem,
       TextDiagFirewallNoAllowRule},
      {"allow rule of the public profile only", Allowing([](TFirewallRule& R) { R.Profiles = kFwProfilePublic; }),
       TVerdict::vdProblem, TextDiagFirewallNoAllowRule},
      {"default allow without a rule", [](TFirewallState& S) { (*S.Profiles)[0].BlocksInboundByDefault = false; },
       TVerdict::vdOk, TextDiagFirewallDefaultAllow},
      {"firewall off, block rule",
       [](TFirewallState& S) {
         (*S.Profiles)[0].Enabled = false;
         // With the profile's firewall off, the block rule no longer matters and the verdict is
         // ok.
         S.Rules = std::vector<TFirewallRule>{Rule("B", false, kAgentExe)};
       },
       TVerdict::vdOk, TextDiagFirewallOff},
      {"all inbound blocked, allow rule",
       [](TFirewallState& S) {
         (*S.Profiles)[0].BlocksAllInbound = true;
         // Blocking all inbound wins over a matching allow rule.
         S.Rules = std::vector<TFirewallRule>{Rule("A", true, kAgentExe)};
       },
       TVerdict::vdProblem, TextDiagFirewallBlockAll},
      {"a second active profile that blocks",
       [](TFirewallState& S) {
         // Adds an active public profile as a copy of the private one; the allow rule is then
         // limited to the private profile and no longer suffices, so the verdict is a problem.
         TFirewallProfile Public = (*S.Profiles)[0];
         Public.Type = kFwProfilePublic;
         S.Profiles->push_back(Public);
         TFirewallRule R = Rule("A", true, kAgentExe);
         R.Profiles = kFwProfilePrivate;
         S.Rules = std::vector<TFirewallRule>{R};
       },
       TVerdict::vdProblem, TextDiagFirewallNoAllowRule},
      // What Wine answers: E_NOTIMPL for the profiles and no rules.
      {"no profile types",
       [](TFirewallState& S) {
         // Without profiles the error code alone is kept; the next test shows it in the text as
         // "$80004001".
         S.Profiles.reset();
         S.ProfilesError = 0x80004001;
       },
       TVerdict::vdNotChecked, TextDiagFirewallUnknown},
      {"no enabled state",
       [](TFirewallState& S) {
         (*S.Profiles)[0].Enabled.reset();
         (*S.Profiles)[0].Error = 0x80004001;
       },
       TVerdict::vdNotChecked, TextDiagFirewallUnknown},
      {"no rule list",
       [](TFirewallState& S) {
         // An unreadable rule list turns the verdict to not checked even though the profile is
         // readable.
         S.Rules.reset();
         S.RulesError = 0x80070005;
       },
       TVerdict::vdNotChecked, TextDiagFirewallUnknown},
      {"allow rule, but whether all is blocked untold",
       [](TFirewallState& S) {
         (*S.Profiles)[0].BlocksAllInbound.reset();
         // An allow rule is not enough while it is unknown whether all inbound traffic is blocked.
         S.Rules = std::vector<TFirewallRule>{Rule("A", true, kAgentExe)};
       },
       TVerdict::vdNotChecked, TextDiagFirewallUnknown},
      {"default action untold", [](TFirewallState& S) { (*S.Profiles)[0].BlocksInboundByDefault.reset(); },
       TVerdict::vdNotChecked, TextDiagFirewallUnknown},
      {"unreadable (Linux)", [](TFirewallState& S) { S = TFirewallState{}; }, TVerdict::vdNotChecked,
       TextDiagFirewallUnreadable},
  };
  // Each case gets a fresh copy of the default state, so no Setup leaks into the next case.
  for (const TCase& Case : Cases) {
    TFirewallState State = PrivateNetwork();
    Case.Setup(State);
    const TCheck Check = CheckFirewall(State, kFolder, kPort);
    EXPECT_EQ(Check.Key, "firewall");
    EXPECT_EQ(Check.Verdict, Case.Verdict) << Case.Name << ": " << Check.Text;
    const std::string Pattern = UiText(Case.Text);
    // Only the text before the first '%' is compared, because the filled-in part (a rule name, the
    // port or an error code) differs by case; a text without '%' is compared whole, since find
    // returns npos.
    const std::string Before = Pattern.substr(0, Pattern.find('%'));
    EXPECT_EQ(Check.Text.substr(0, Before.size()), Before) << Case.Name << ": " << Check.Text;
    // Only a problem blocks, and every problem and unknown says what to do.
    EXPECT_EQ(Check.Blocks, Case.Verdict == TVerdict::vdProblem) << Case.Name;
    EXPECT_EQ(Check.Action.empty(), Case.Verdict == TVerdict::vdOk) << Case.Name;
  }
}

// The finding's placeholder takes the blocking rule's name, the port for an unreadable firewall,
// or the error code.
TEST(Diagnosis, FirewallNamesTheRuleAndThePort) {
  TFirewallState State = PrivateNetwork();
  State.Rules = std::vector<TFirewallRule>{Rule("Ostrel Agent (TCP-In)", false, kAgentExe)};
  EXPECT_EQ(CheckFirewall(State, kFolder, kPort).Text, UiText(TextDiagFirewallBlockRule, "Ostrel Agent (TCP-In)"));
  // An unreadable state names the port it was given (5034 here), not kPort.
  EXPECT_EQ(CheckFirewall(TFirewallState{}, kFolder, 5034).Text,
            UiText(TextDiagFirewallUnreadable, static_cast<long long>(5034)));
  State.Profiles.reset();
  State.ProfilesError = 0x80004001;
  // The code is written as "$" followed by uppercase hex digits.
  EXPECT_EQ(CheckFirewall(State, kFolder, kPort).Text, UiText(TextDiagFirewallUnknown, "$80004001"));
}

TEST(Diagnosis, NetworkCategories) {
  // Builds a readable state that holds only the network list, which is all CheckNetworks is given
  // here.
  const auto Networks = [](std::vector<TNetworkProfile> List) {
    TFirewallState State;
    State.Readable = true;
    State.Networks = std::move(List);
    return State;
  };
  // A private network is fine, and the text names it in quotes with its category in parentheses.
  const TCheck Home = CheckNetworks(Networks({{"Home", TNetworkCategory::nkPrivate}}));
  EXPECT_EQ(Home.Verdict, TVerdict::vdOk);
  EXPECT_EQ(Home.Key, "network");
  EXPECT_NE(Home.Text.find("\"Home\" (" + UiText(TextDiagCategoryPrivate) + ")"), std::string::npos);
  EXPECT_EQ(CheckNetworks(Networks({{"Office", TNetworkCategory::nkDomain}})).Verdict, TVerdict::vdOk);

  // One public network among private ones is a blocking problem; the expected text names only the
  // public network.
  const TCheck Cafe =
      CheckNetworks(Networks({{"Home", TNetworkCategory::nkPrivate}, {"Cafe", TNetworkCategory::nkPublic}}));
  EXPECT_EQ(Cafe.Verdict, TVerdict::vdProblem);
  EXPECT_TRUE(Cafe.Blocks);
  EXPECT_EQ(Cafe.Text, UiText(TextDiagNetworkPublic, "\"Cafe\" (" + UiText(TextDiagCategoryPublic) + ")"));
  EXPECT_EQ(Cafe.Action, UiText(TextDiagMakePrivate));

  // An empty list is not checked, not ok.
  EXPECT_EQ(CheckNetworks(Networks({})).Verdict, TVerdict::vdNotChecked);
  TFirewallState Untold;
  Untold.Readable = true;
  // An error without any list is not checked either, and it does not block.
  Untold.NetworksError = 0x80004001;
  const TCheck Unknown = CheckNetworks(Untold);
  EXPECT_EQ(Unknown.Verdict, TVerdict::vdNotChecked);
  EXPECT_FALSE(Unknown.Blocks);
}

// "*" and "" hold any port; ranges include both ends; blanks after commas are allowed; a
// non-number such as "RPC" never holds on its own but leaves the other entries in force; "50330"
// is no prefix match; half ranges and numbers out of range fail.
TEST(Diagnosis, PortLists) {
  struct TCase {
    const char* Ports;
    bool Holds;
  } const Cases[] = {
      {"*", true},         {"", true},           {"5033", true},        {"5034", false},
      {"5000-5040", true}, {"5034-5040", false}, {"80,443,5033", true}, {"80, 5033", true},
      {"80,443", false},   {"RPC", false},       {"RPC,5033", true},    {"50330", false},
      {"-5033", false},    {"5033-", false},     {"99999999", false},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(PortListHolds(Case.Ports, kPort), Case.Holds) << Case.Ports;
}

TEST(Diagnosis, ExitStatusAndReportForms) {
  // The fields are the key, the verdict, Blocks, the text and the action; icmp is a problem that
  // does not block, so the status stays 0.
  const std::vector<TCheck> Fine = {
      {"agent", TVerdict::vdOk, false, "runs", ""},
      {"icmp", TVerdict::vdProblem, false, "no ICMP", "allow it"},  // does not keep the phone away
      {"firewall", TVerdict::vdNotChecked, false, "cannot read \"it\"", "look"},
  };
  EXPECT_EQ(DiagnosisExitStatus(Fine), 0);
  // Adding one check with Blocks set turns the status to 1; an empty list gives 0.
  std::vector<TCheck> Blocked = Fine;
  Blocked.push_back({"dnssd", TVerdict::vdProblem, true, "not found", "restart"});
  EXPECT_EQ(DiagnosisExitStatus(Blocked), 1);
  EXPECT_EQ(DiagnosisExitStatus({}), 0);

  // One object per check and line; the verdicts and names stay English.
  EXPECT_EQ(
      DiagnosisJson(Blocked),
      "{\"check\":\"agent\",\"verdict\":\"ok\",\"blocks\":false,\"text\":\"runs\",\"action\":\"\"}\n"
      "{\"check\":\"icmp\",\"verdict\":\"problem\",\"blocks\":false,\"text\":\"no ICMP\",\"action\":\"allow it\"}\n"
      "{\"check\":\"firewall\",\"verdict\":\"not checked\",\"blocks\":false,\"text\":\"cannot read \\\"it\\\"\","
      "\"action\":\"look\"}\n"
      "{\"check\":\"dnssd\",\"verdict\":\"problem\",\"blocks\":true,\"text\":\"not found\",\"action\":\"restart\"}\n");

  // The text: a heading, the verdicts in one column, what to do below its
  // finding, and the summary.
  const std::string Report = DiagnosisReport(Blocked);
  // The verdict labels come in brackets and are localised, while the JSON above keeps them
  // English.
  const std::string Ok = "[" + UiText(TextDiagOk) + "]";
  const std::string Problem = "[" + UiText(TextDiagProblem) + "]";
  const std::string NotChecked = "[" + UiText(TextDiagNotChecked) + "]";
  // Aligned by characters ("geprüft" has a two-byte one); "not checked" is
  // the widest verdict in both languages.
  const auto Width = [](const std::string& Text) {
    std::size_t Count = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives characters:
    // the two-byte ü in "geprüft" counts once.
    for (const char C : Text) Count += (static_cast<unsigned char>(C) & 0xC0) != 0x80;
    return Count;
  };
  // The column sits one past the widest label, so even not checked has a blank after it; the other
  // labels are padded up to the column, and each action line is indented by the column and starts
  // with an arrow.
  const std::size_t Column = Width(NotChecked) + 1;
  const std::string Expected =
      UiText(TextDiagHeading) + "\n" + Ok + std::string(Column - Width(Ok), ' ') + UiText(TextDiagAgent) + ": runs\n" +
      Problem + std::string(Column - Width(Problem), ' ') + UiText(TextDiagIcmp) + ": no ICMP\n" +
      std::string(Column, ' ') + "\u2192 allow it\n" + NotChecked + " " + UiText(TextDiagFirewall) +
      ": cannot read \"it\"\n" + std::string(Column, ' ') + "\u2192 look\n" + Problem +
      std::string(Column - Width(Problem), ' ') + UiText(TextDiagDnsSd) + ": not found\n" + std::string(Column, ' ') +
      "\u2192 restart\n" + UiText(TextDiagSomethingBlocks) + "\n";
  // The report ends with the summary for a blocking check, since Blocked contains dnssd.
  EXPECT_EQ(Report, Expected);
  // For a message box: one blank after each verdict.
  const std::string Box = DiagnosisReport(Blocked, false);
  EXPECT_NE(Box.find("\n" + Ok + " " + UiText(TextDiagAgent) + ": runs\n" + Problem + " " + UiText(TextDiagIcmp) +
                     ": no ICMP\n    \u2192 allow it\n"),
            std::string::npos)
      << Box;
  EXPECT_NE(Box.find("\n" + NotChecked + " " + UiText(TextDiagFirewall) + ": "), std::string::npos) << Box;
  // Without a blocking check the summary says that nothing blocks.
  EXPECT_NE(DiagnosisReport(Fine).find(UiText(TextDiagNothingBlocks)), std::string::npos);
}

}  // namespace
}  // namespace ostrel
