/*
 * Holds every user-visible text in German and English and returns the one that fits the user's
 * language. A single function-local table, indexed by the numeric value of TTextKey, is checked
 * once for row order before any lookup. IsGermanUi asks the platform once and caches the answer in
 * an atomic. The UiText overloads fetch a row through CheckedTable and, in the forms with an
 * argument, put that argument in place of the first %s or %d through FillPlaceholder. The
 * references returned point into the static table, so callers need not copy them.
 */
#include "secure/Agent.Strings.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "platform/Platform.Language.h"

namespace ostrel {
namespace {

// One table row; lookups go by position, and only the order check in CheckedTable reads Key.
struct TTextPair {
  // Must equal the row's position in the array, the one rule CheckedTable enforces.
  TTextKey Key;
  // In every row the German and English texts carry the same placeholder, %s or %d, or none, so a
  // caller passes one argument whatever the language.
  std::string German;
  std::string English;
};

// The one table of user texts. The dashes in the ready and port texts are
// en dashes, the arrows in the pairing hint are U+2192, and the German
// unresolved-target text quotes with „ and “.
const std::array<TTextPair, TextKeyCount>& Table() {
  // Built on the first call and kept for the program's run; C++ makes this initialization
  // thread-safe, so concurrent first lookups wait for one construction. The array has exactly
  // TextKeyCount elements: more initializers fail to compile, while fewer leave trailing rows
  // value-initialized with key 0 and empty texts, which CheckedTable rejects at the first such row
  // past index 0.
  static const std::array<TTextPair, TextKeyCount> Texts{{
      {TextLaunchAtLogin, "Beim Anmelden starten", "Launch at login"},
      {TextAgentInfo,
       "Der Agent führt nur Traceroute aus und liest die ARP-Tabelle dieses PCs. Die Verbindung "
       "ist verschlüsselt und nur mit dem Code möglich; nichts verlässt dein Netz.",
       "The agent only runs traceroute and reads this PC's ARP table. The connection is encrypted "
       "and only possible with the code; nothing leaves your network."},
      {TextLastRequest, "Letzte Anfrage: %s", "Last request: %s"},
      {TextCopyCode, "Code kopieren", "Copy code"},
      {TextShowWindow, "Fenster zeigen", "Show window"},
      {TextQuit, "Beenden", "Quit"},
      {TextCopied, "Kopiert", "Copied"},
      {TextAddress, "Adresse", "Address"},
      {TextNoIpv4Address, "(keine IPv4-Adresse)", "(no IPv4 address)"},
      {TextPortInUse, "Port 5033 ist belegt \u2013 der Agent nutzt Port %d.",
       "Port 5033 is in use \u2013 the agent uses port %d."},
      {TextPairing, "Kopplung", "Pairing"},
      {TextCopy, "Kopieren", "Copy"},
      {TextGenerateNew, "Neu erzeugen", "Generate new"},
      {TextPairingHint,
       "In Ostrel: Prüfen \u2192 Trace \u2192 diesen PC wählen und den Code eingeben. Ein neuer "
       "Code trennt alle gekoppelten Geräte.",
       "In Ostrel: Check \u2192 Trace \u2192 choose this PC and enter the code. A new code "
       "disconnects all paired devices."},
      {TextConfirmNewCode,
       "Einen neuen Code erzeugen? Alle gekoppelten Geräte werden getrennt und müssen den neuen "
       "Code eingeben.",
       "Generate a new code? All paired devices are disconnected and need to enter the new code."},
      {TextAgentEnabled, "Agent aktiv", "Agent enabled"},
      {TextStatusReady, "bereit \u2013 wartet auf Ostrel", "ready \u2013 waiting for Ostrel"},
      {TextStatusConnected, "%d Gerät(e) verbunden", "%d device(s) connected"},
      {TextStatusOff, "ausgeschaltet", "turned off"},
      {TextStatusError, "Fehler: %s", "Error: %s"},
      {TextOpenSslMissing,
       "OpenSSL fehlt oder ist unbrauchbar (%s). libssl-3-x64.dll und libcrypto-3-x64.dll "
       "gehören neben die EXE.",
       "OpenSSL is missing or unusable (%s). libssl-3-x64.dll and libcrypto-3-x64.dll belong "
       "next to the EXE."},
      {TextPortOpenFailed, "Port konnte nicht geöffnet werden (Fehler %d).",
       "Could not open the port (error %d)."},
      {TextNetworkName, "Name im Netz", "Name on the network"},
      {TextBusy, "Der Agent führt gerade eine andere Messung aus.",
       "The agent is busy with another measurement."},
      {TextInvalidTarget, "Ungültiges Ziel.", "Invalid target."},
      {TextInvalidNetwork, "Ungültiges Netz.", "Invalid network."},
      {TextNetworkTooLarge, "Das Netz ist zu groß (höchstens /20).",
       "The network is too large (at most /20)."},
      {TextTargetUnresolved, "Das Ziel \u201E%s\u201C konnte nicht aufgelöst werden.",
       "The target \"%s\" could not be resolved."},
      {TextIcmpUnavailable, "ICMP ist auf diesem PC nicht verfügbar (Fehler %d).",
       "ICMP is not available on this PC (error %d)."},
      {TextArpTableFailed, "Die ARP-Tabelle konnte nicht gelesen werden (Fehler %d).",
       "The ARP table could not be read (error %d)."},
      {TextInternalError, "Interner Fehler im Agent.", "Internal error in the agent."},
      {TextProductName, "Ostrel Agent", "Ostrel Agent"},
      {TextOpenSslInstall,
       "OpenSSL fehlt oder ist unbrauchbar (%s). Bitte die OpenSSL-3-Bibliotheken (libssl3) "
       "installieren.",
       "OpenSSL is missing or unusable (%s). Please install the OpenSSL 3 libraries (libssl3)."},
      {TextServerStartFailed, "Der Server konnte nicht gestartet werden (%s).",
       "The server could not be started (%s)."},
      {TextConsoleCommands,
       "Befehle: neu = neuen Code erzeugen, an = einschalten, aus = ausschalten, code = Code "
       "zeigen, ende = beenden",
       "Commands: new = generate a new code, on = switch on, off = switch off, code = show the "
       "code, quit = quit"},
      {TextConsoleYesNo, "[j/N]", "[y/N]"},
      {TextConsoleUnknown, "Unbekannter Befehl.", "Unknown command."},
      {TextConsoleAlreadyRunning, "Der Agent läuft bereits; er zeigt seinen Code noch einmal.",
       "The agent is already running; it shows its code again."},
      {TextConsoleStatus, "Status: %s", "Status: %s"},
      {TextIcmpNotAllowed,
       "Dieses System lässt dich kein ICMP senden: Traceroute und ARP-Scan schlagen fehl. Zum "
       "Erlauben einmal als root ausführen:\nsysctl -w net.ipv4.ping_group_range=\"0 2147483647\"",
       "This system does not let you send ICMP: traceroute and the ARP scan will fail. To allow it, "
       "run once as root:\nsysctl -w net.ipv4.ping_group_range=\"0 2147483647\""},
      {TextHelpUsage, "Aufruf: %s [OPTION \u2026]", "Usage: %s [OPTION...]"},
      {TextHelpAbout, "Lässt die App Ostrel Traceroute und einen ARP-Scan von diesem PC aus ausführen.",
       "Lets the Ostrel app run traceroute and an ARP scan from this PC."},
      {TextHelpOptions, "Optionen:", "Options:"},
      {TextHelpMinimized, "im Infobereich starten, ohne Fenster", "start in the tray, without a window"},
      {TextHelpTerminal, "im Terminal laufen, auch auf einem Desktop (Linux)",
       "run in the terminal, even on a desktop (Linux)"},
      {TextHelpQuit, "den laufenden Agent beenden, höchstens 10 s warten",
       "end the running agent, waiting 10 s at most"},
      {TextHelpHelp, "diese Hilfe zeigen", "show this help"},
      {TextHelpVersion, "die Version zeigen", "show the version"},
      {TextHelpDiagnose, "prüfen, warum das Telefon den Agent nicht findet oder nicht koppelt",
       "check why the phone may not find the agent or pair with it"},
      {TextHelpJson, "mit --diagnose: eine JSON-Zeile je Prüfung", "with --diagnose: one JSON line per check"},
      {TextHelpExitStatus,
       "Rückgabewert:\n  0  beendet, oder an den laufenden Agent übergeben; --diagnose: nichts verhindert die "
       "Kopplung\n  1  --quit konnte den laufenden Agent nicht beenden; --diagnose: etwas verhindert die "
       "Kopplung\n  2  unbekannte Option (Linux)",
       "Exit status:\n  0  ended, or handed over to the running agent; --diagnose: nothing blocks pairing\n  1  "
       "--quit could not end the running agent; --diagnose: something blocks pairing\n  2  unknown option "
       "(Linux)"},
      {TextUnknownOption, "unbekannte Option \u201E%s\u201C", "unknown option '%s'"},
      // ---- The diagnosis ----
      {TextDiagHeading, "Ostrel Agent \u2013 Diagnose", "Ostrel Agent \u2013 diagnosis"},
      {TextDiagOk, "ok", "ok"},
      {TextDiagProblem, "Problem", "problem"},
      {TextDiagNotChecked, "nicht geprüft", "not checked"},
      {TextDiagAgent, "Agent", "Agent"},
      {TextDiagAddresses, "Adressen", "Addresses"},
      {TextDiagDnsSd, "DNS-SD", "DNS-SD"},
      {TextDiagIcmp, "ICMP", "ICMP"},
      {TextDiagFirewall, "Firewall", "Firewall"},
      {TextDiagNetwork, "Netzwerk", "Network"},
      {TextDiagAgentReady, "Läuft für diesen Benutzer, eingeschaltet, hört auf Port %d.",
       "Running for this user, switched on, listening on port %d."},
      {TextDiagNoAgent, "Für diesen Benutzer läuft kein Agent.", "No agent is running for this user."},
      {TextDiagStartAgent, "Ostrel Agent starten (aus dem Menü oder mit ostrel-agent).",
       "Start Ostrel Agent (from the menu, or with ostrel-agent)."},
      {TextDiagAgentSilent, "Ein Agent läuft, sagt aber nicht, in welchem Zustand er ist.",
       "An agent is running but does not tell its state."},
      {TextDiagRestartAgent, "Den Agent beenden („Beenden“ im Tray-Menü) und neu starten.",
       "Quit the agent (\"Quit\" in its tray menu) and start it again."},
      {TextDiagAgentOff, "Der Agent läuft, ist aber ausgeschaltet.", "The agent is running but switched off."},
      {TextDiagSwitchOn, "Einschalten: „Agent aktiv“ im Fenster oder im Tray-Menü (im Terminal: an).",
       "Switch it on: \"Agent enabled\" in its window or tray menu (in a terminal: on)."},
      {TextDiagAgentNotListening, "Der Agent ist eingeschaltet, hört aber auf keinem Port.",
       "The agent is switched on but listens on no port."},
      {TextDiagReadAgentError, "Die Fehlermeldung im Fenster des Agents lesen (im Terminal: Status).",
       "Read the error its window shows (in a terminal: the status line)."},
      {TextDiagNotListening, "Kein Agent hört zu.", "No agent is listening."},
      {TextDiagPairingOk,
       "Der gespeicherte Code koppelt mit dem laufenden Agent: TLS-PSK-Handshake und „hello“ von „%s“.",
       "The stored code pairs with the running agent: TLS-PSK handshake and \"hello\" from \"%s\"."},
      {TextDiagNoCode, "Für diesen Benutzer ist kein Kopplungscode gespeichert.",
       "No pairing code is stored for this user."},
      {TextDiagOtherCode, "Der laufende Agent hat einen anderen Code als den gespeicherten.",
       "The running agent holds another code than the stored one."},
      {TextDiagRestartForCode,
       "Den Agent beenden und neu starten; er nimmt dann den gespeicherten Code. Das Telefon mit dem "
       "Code koppeln, den er dann zeigt.",
       "Quit the agent and start it again: it then takes the stored code. Pair the phone with the code it "
       "shows then."},
      {TextDiagConnectFailed, "Keine Verbindung zum Agent über Loopback (Fehler %d).",
       "Could not connect to the agent over loopback (error %d)."},
      {TextDiagHandshakeFailed, "Der Agent hat den TLS-Handshake nicht beendet.",
       "The agent did not complete the TLS handshake."},
      {TextDiagNoHello, "Der Agent hat die Kopplung angenommen, aber nicht auf „hello“ geantwortet.",
       "The agent accepted the pairing but did not answer \"hello\"."},
      {TextDiagOpenSsl, "OpenSSL fehlt oder ist unbrauchbar (%s).", "OpenSSL is missing or unusable (%s)."},
      {TextDiagAddressesOk, "Der Agent antwortet unter %s. Das Telefon muss in einem dieser Netze sein.",
       "The agent answers at %s. The phone must be in one of these networks."},
      {TextDiagAddressesUnchecked, "Adressen dieses PCs: %s. Ob der Agent dort antwortet, ist nicht geprüft.",
       "This PC's addresses: %s. Whether the agent answers there is not checked."},
      {TextDiagAddressesSilent, "Der Agent antwortet nicht unter %s.", "The agent does not answer at %s."},
      {TextDiagNoAddress, "Dieser PC hat keine IPv4-Adresse, unter der ihn das Telefon erreicht.",
       "This PC has no IPv4 address at which the phone could reach it."},
      {TextDiagJoinNetwork, "Den PC mit dem Netz des Telefons verbinden (WLAN oder Kabel).",
       "Connect the PC to the phone's network (Wi-Fi or cable)."},
      {TextDiagDnsSdOk, "Der Agent ist als „%s“ angekündigt; die Suche findet ihn mit dem richtigen Port.",
       "The agent is announced as \"%s\"; browsing finds it with the right port."},
      {TextDiagDnsSdNotFound, "Die Suche findet den Agent nicht, also findet ihn auch das Telefon nicht.",
       "Browsing does not find the agent, so the phone does not find it either."},
      {TextDiagDnsSdWrongPort, "Der Agent ist mit Port %d angekündigt, hört aber auf einem anderen.",
       "The agent is announced with port %d but listens on another one."},
      {TextDiagNoAvahi, "Es läuft kein Avahi-Daemon: das Telefon findet den Agent nicht.",
       "No Avahi daemon is running: the phone does not find the agent."},
      {TextDiagStartAvahi,
       "Einmal als root ausführen: apt install avahi-daemon && systemctl enable --now avahi-daemon",
       "Run once as root: apt install avahi-daemon && systemctl enable --now avahi-daemon"},
      {TextDiagNoSystemDnsSd,
       "Kein DNS-SD: dieses System bietet Programmen keines (%s); Windows 10 und neuer haben es.",
       "No DNS-SD: this system offers programs none (%s); Windows 10 and later have it."},
      {TextDiagDnsSdFailed, "Die DNS-SD-Suche schlug fehl (%s).", "Browsing by DNS-SD failed (%s)."},
      {TextDiagIcmpOk, "Dieser Benutzer darf ICMP senden (Traceroute und ARP-Scan).",
       "This user may send ICMP (traceroute and the ARP scan)."},
      {TextDiagIcmpRefused, "Dieses System lässt dich kein ICMP senden: Traceroute und ARP-Scan schlagen fehl.",
       "This system does not let you send ICMP: traceroute and the ARP scan will fail."},
      {TextDiagIcmpFix, "Einmal als root ausführen: sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"",
       "Run once as root: sysctl -w net.ipv4.ping_group_range=\"0 2147483647\""},
      {TextDiagFirewallUnreadable,
       "Ohne root lässt sich die Firewall nicht lesen. Das Telefon braucht TCP-Port %d und UDP-Port 5353 "
       "(DNS-SD).",
       "The firewall cannot be read without root. The phone needs TCP port %d and UDP port 5353 (DNS-SD)."},
      {TextDiagFirewallLookLinux, "Nachsehen mit: sudo nft list ruleset", "Look with: sudo nft list ruleset"},
      {TextDiagFirewallUnknown, "Die Windows-Firewall nennt ihren Zustand nicht (%s).",
       "Windows Firewall does not tell its state (%s)."},
      {TextDiagFirewallLook,
       "Nachsehen: Windows-Sicherheit \u2192 Firewall- & Netzwerkschutz \u2192 Zugriff von App durch Firewall "
       "zulassen.",
       "Look: Windows Security \u2192 Firewall & network protection \u2192 Allow an app through firewall."},
      {TextDiagFirewallOff, "Die Windows-Firewall ist ausgeschaltet.", "Windows Firewall is off."},
      {TextDiagFirewallAllowed, "Die Firewall-Regel „%s“ lässt den Agent zu.",
       "The firewall rule \"%s\" allows the agent."},
      {TextDiagFirewallDefaultAllow, "Die Firewall lässt eingehende Verbindungen auch ohne Regel zu.",
       "The firewall lets incoming connections in without a rule."},
      {TextDiagFirewallBlockRule, "Die Firewall-Regel „%s“ blockiert den Agent.",
       "The firewall rule \"%s\" blocks the agent."},
      {TextDiagFirewallNoAllowRule,
       "Keine Firewall-Regel lässt den Agent zu, und die Firewall blockiert eingehende Verbindungen.",
       "No firewall rule allows the agent, and the firewall blocks incoming connections."},
      {TextDiagFirewallAllowSteps,
       "Zulassen: Windows-Sicherheit \u2192 Firewall- & Netzwerkschutz \u2192 Zugriff von App durch Firewall "
       "zulassen \u2192 Ostrel Agent für private Netzwerke ankreuzen (eine blockierende Regel für ihn unter "
       "„Erweiterte Einstellungen“ löschen).",
       "Allow it: Windows Security \u2192 Firewall & network protection \u2192 Allow an app through firewall "
       "\u2192 tick Ostrel Agent for private networks (and delete a rule that blocks it under \"Advanced "
       "settings\")."},
      {TextDiagFirewallBlockAll, "Die Firewall blockiert alle eingehenden Verbindungen, auch die zugelassener Apps.",
       "The firewall blocks all incoming connections, also those of allowed apps."},
      {TextDiagFirewallUnblockAll,
       "Windows-Sicherheit \u2192 Firewall- & Netzwerkschutz \u2192 das aktive Netzwerk \u2192 „Blockiert alle "
       "eingehenden Verbindungen“ ausschalten.",
       "Windows Security \u2192 Firewall & network protection \u2192 the active network \u2192 switch off "
       "\"Blocks all incoming connections\"."},
      {TextDiagNetworksOk, "Verbundene Netze: %s.", "Connected networks: %s."},
      {TextDiagNetworkPublic,
       "Ein Netz ist öffentlich (%s): darin lässt Windows den PC nicht finden.",
       "A network is public (%s): Windows does not let the PC be found there."},
      {TextDiagMakePrivate,
       "Einstellungen \u2192 Netzwerk und Internet \u2192 Eigenschaften des Netzes \u2192 Netzwerkprofil: Privat.",
       "Settings \u2192 Network & Internet \u2192 the network's properties \u2192 Network profile: Private."},
      {TextDiagNetworkUnknown, "Windows nennt die Art des Netzes nicht (%s).",
       "Windows does not tell the network's category (%s)."},
      {TextDiagNoNetwork, "Windows meldet kein verbundenes Netz.", "Windows reports no connected network."},
      {TextDiagCategoryPublic, "öffentlich", "public"},
      {TextDiagCategoryPrivate, "privat", "private"},
      {TextDiagCategoryDomain, "Domäne", "domain"},
      {TextDiagNothingBlocks, "Nichts verhindert die Kopplung.", "Nothing blocks pairing."},
      {TextDiagSomethingBlocks, "Etwas verhindert die Kopplung: siehe die Zeilen mit „Problem“.",
       "Something blocks pairing: see the lines marked \"problem\"."},
      {TextCopyAddressName, "Kopieren: %s", "Copy: %s"},
      {TextCopiedAddressName, "Kopiert: %s", "Copied: %s"},
      {TextConfirmTitle, "Bestätigen", "Bestätigen"},
      {TextYes, "&Ja", "&Ja"},
      {TextNo, "&Nein", "&Nein"},
  }};
  // UiText reaches the rows only through CheckedTable, so every lookup sees an order-checked
  // table.
  return Texts;
}

// The table is indexed by key; a row out of place would show one text for
// another, so the order is checked once.
const std::array<TTextPair, TextKeyCount>& CheckedTable() {
  // The lambda runs once, on the first CheckedTable call, under the same thread-safe static
  // initialization; every later call only tests the stored flag, so the order check costs a single
  // pass of TextKeyCount comparisons in total.
  static const bool Ordered = [] {
    for (std::size_t I = 0; I < TextKeyCount; ++I)
      if (Table()[I].Key != static_cast<TTextKey>(I)) return false;
    return true;
  }();
  // A misordered table ends the process at the first text lookup, in release builds too, rather
  // than letting a wrong text show.
  if (!Ordered) std::abort();
  // Every lookup passes this line, so no text is read before the order check has succeeded.
  return Table();
}

// Not yet set, German, not German. Threads that race on the first query all
// compute the same answer, so a plain atomic store is enough.
enum : int { kLangUnset = 0, kLangGerman = 1, kLangOther = 2 };
// A std::atomic<int> with a constant initializer is set before any dynamic initialization, so even
// a lookup from another static initializer reads kLangUnset and asks the platform.
std::atomic<int> GLanguage{kLangUnset};

}  // namespace

// The platform is asked only while the cache is unset; both stored values are nonzero, so after
// one store every later call reads the cache. The answer is fixed for the rest of the run: a
// system language change while the agent runs is not picked up.
bool IsGermanUi() {
  // Relaxed ordering suffices because this int is the whole shared state and no other data is
  // published through it.
  int Lang = GLanguage.load(std::memory_order_relaxed);
  if (Lang == kLangUnset) {
    Lang = UserLanguageIsGerman() ? kLangGerman : kLangOther;
    GLanguage.store(Lang, std::memory_order_relaxed);
  }
  return Lang == kLangGerman;
}

// Indexes the checked table by the key's number; std::array::at throws std::out_of_range for a
// value at or past TextKeyCount, such as an integer cast to TTextKey without a check. German picks
// the column directly, so a caller can force a language regardless of IsGermanUi.
const std::string& UiText(TTextKey Key, bool German) {
  const TTextPair& Pair = CheckedTable().at(static_cast<std::size_t>(Key));
  // Returns a reference to the stored string rather than a copy; it stays valid as long as the
  // static table does.
  return German ? Pair.German : Pair.English;
}

// Takes the cached language; the first call in the process may be the one that asks the platform
// through IsGermanUi.
const std::string& UiText(TTextKey Key) { return UiText(Key, IsGermanUi()); }

// Replaces only the first %s or %d with Arg and copies the rest as it is, including any later
// placeholder; a pattern with neither comes back unchanged. Arg itself is never scanned, so a '%'
// inside it stays literal. Example: "Error: %s" with Arg "boom" gives "Error: " + "boom" + "" =
// "Error: boom".
std::string FillPlaceholder(std::string_view Pattern, std::string_view Arg) {
  // Stopping at I + 1 < size keeps Pattern[I + 1] in range; an empty or one-character pattern
  // skips the loop, and a '%' as the last character is left untouched.
  for (std::size_t I = 0; I + 1 < Pattern.size(); ++I) {
    // Any other pair, such as "%%" or "%x", is not a placeholder and the scan moves on one
    // character: "%%s" with Arg "x" matches at index 1 and gives "%x".
    if (Pattern[I] == '%' && (Pattern[I + 1] == 's' || Pattern[I + 1] == 'd')) {
      std::string Out(Pattern.substr(0, I));
      Out += Arg;
      // substr(I + 2) skips the two placeholder characters; at the pattern's end it yields an
      // empty view.
      Out += Pattern.substr(I + 2);
      return Out;
    }
  }
  return std::string(Pattern);
}

// The substitution is textual, so this form fills %s and %d texts alike; the string goes in
// without any check that it looks like a number.
std::string UiText(TTextKey Key, std::string_view Arg) { return FillPlaceholder(UiText(Key), Arg); }

// std::to_string writes the number in decimal, with a leading '-' when negative: with Arg 5034,
// TextPortInUse reads "Port 5033 is in use – the agent uses port 5034." in English.
std::string UiText(TTextKey Key, long long Arg) {
  return FillPlaceholder(UiText(Key), std::to_string(Arg));
}

}  // namespace ostrel
