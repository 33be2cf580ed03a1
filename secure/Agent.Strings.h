#pragma once
// Every text the user sees, in German and English, and the rule that picks
// the language: German when the user's interface language is German.
// Protocol literals ("abgebrochen", event names) are not user texts.
#include <string>
#include <string_view>

namespace ostrel {

enum TTextKey {
  TextLaunchAtLogin,
  TextAgentInfo,
  TextLastRequest,
  TextCopyCode,
  TextShowWindow,
  TextQuit,
  TextCopied,
  TextAddress,
  TextNoIpv4Address,
  TextPortInUse,
  TextPairing,
  TextCopy,
  TextGenerateNew,
  TextPairingHint,
  TextConfirmNewCode,
  TextAgentEnabled,
  TextStatusReady,
  TextStatusConnected,
  TextStatusOff,
  TextStatusError,
  TextOpenSslMissing,
  TextPortOpenFailed,
  TextNetworkName,
  TextBusy,
  TextInvalidTarget,
  TextInvalidNetwork,
  TextNetworkTooLarge,
  TextTargetUnresolved,
  TextIcmpUnavailable,
  TextArpTableFailed,
  TextInternalError,
  TextProductName,
  // Where the system provides OpenSSL (Linux), the advice of
  // TextOpenSslMissing is to install it rather than to put DLLs beside the
  // program.
  TextOpenSslInstall,
  // The server's threads could not be started (the system's reason in %s).
  TextServerStartFailed,
  // The terminal front end: its command list and answers.
  TextConsoleCommands,
  TextConsoleYesNo,
  TextConsoleUnknown,
  TextConsoleAlreadyRunning,
  TextConsoleStatus,
  // The system does not let this user send ICMP (Linux), with the fix.
  TextIcmpNotAllowed,
  // The agent's --help: the usage line (the program's name in %s), what it
  // does, the heading of the switches, one text per switch, the exit
  // statuses; and the error for an argument it does not know (in %s).
  TextHelpUsage,
  TextHelpAbout,
  TextHelpOptions,
  TextHelpMinimized,
  TextHelpTerminal,
  TextHelpQuit,
  TextHelpHelp,
  TextHelpVersion,
  TextHelpDiagnose,
  TextHelpJson,
  TextHelpExitStatus,
  TextUnknownOption,
  // The diagnosis (--diagnose): its heading and verdicts, the names of its
  // checks, what each check finds and what to do about it, and its summary.
  TextDiagHeading,
  TextDiagOk,
  TextDiagProblem,
  TextDiagNotChecked,
  TextDiagAgent,
  TextDiagAddresses,
  TextDiagDnsSd,
  TextDiagIcmp,
  TextDiagFirewall,
  TextDiagNetwork,
  TextDiagAgentReady,
  TextDiagNoAgent,
  TextDiagStartAgent,
  TextDiagAgentSilent,
  TextDiagRestartAgent,
  TextDiagAgentOff,
  TextDiagSwitchOn,
  TextDiagAgentNotListening,
  TextDiagReadAgentError,
  TextDiagNotListening,
  TextDiagPairingOk,
  TextDiagNoCode,
  TextDiagOtherCode,
  TextDiagRestartForCode,
  TextDiagConnectFailed,
  TextDiagHandshakeFailed,
  TextDiagNoHello,
  TextDiagOpenSsl,
  TextDiagAddressesOk,
  TextDiagAddressesUnchecked,
  TextDiagAddressesSilent,
  TextDiagNoAddress,
  TextDiagJoinNetwork,
  TextDiagDnsSdOk,
  TextDiagDnsSdNotFound,
  TextDiagDnsSdWrongPort,
  TextDiagNoAvahi,
  TextDiagStartAvahi,
  TextDiagNoSystemDnsSd,
  TextDiagDnsSdFailed,
  TextDiagIcmpOk,
  TextDiagIcmpRefused,
  TextDiagIcmpFix,
  TextDiagFirewallUnreadable,
  TextDiagFirewallLookLinux,
  TextDiagFirewallUnknown,
  TextDiagFirewallLook,
  TextDiagFirewallOff,
  TextDiagFirewallAllowed,
  TextDiagFirewallDefaultAllow,
  TextDiagFirewallBlockRule,
  TextDiagFirewallNoAllowRule,
  TextDiagFirewallAllowSteps,
  TextDiagFirewallBlockAll,
  TextDiagFirewallUnblockAll,
  TextDiagNetworksOk,
  TextDiagNetworkPublic,
  TextDiagMakePrivate,
  TextDiagNetworkUnknown,
  TextDiagNoNetwork,
  TextDiagCategoryPublic,
  TextDiagCategoryPrivate,
  TextDiagCategoryDomain,
  TextDiagNothingBlocks,
  TextDiagSomethingBlocks,
  // What a screen reader says for an address row's copy button, whose
  // caption alone ("Copy") does not tell which address it copies; %s = the
  // address. The second while the button shows its feedback.
  TextCopyAddressName,
  TextCopiedAddressName,
  // The confirmation that "Generate new" asks: its title and buttons are
  // German in both languages ("&" marks the access key).
  TextConfirmTitle,
  TextYes,
  TextNo,
  TextKeyCount
};

// Decided on the first call and kept for the life of the process.
bool IsGermanUi();

// The text in the user's language.
const std::string& UiText(TTextKey Key);
// The text in the given language, whatever the user's is.
const std::string& UiText(TTextKey Key, bool German);

// A text with its one placeholder filled: "%s" by a text, "%d" by a number.
std::string UiText(TTextKey Key, std::string_view Arg);
std::string UiText(TTextKey Key, long long Arg);
// A C string fills the placeholder too; without this overload it would
// choose the language instead.
inline std::string UiText(TTextKey Key, const char* Arg) { return UiText(Key, std::string_view(Arg)); }
std::string UiText(TTextKey Key, int Arg) = delete;

// Fills the first "%s" or "%d" of Pattern; a pattern without one is returned
// as it is.
std::string FillPlaceholder(std::string_view Pattern, std::string_view Arg);

}  // namespace ostrel
