#include "secure/Agent.Strings.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "platform/Platform.Language.h"

namespace ostrel {
namespace {

struct TTextPair {
  TTextKey Key;
  std::string German;
  std::string English;
};

// The one table of user texts. The dashes in the ready and port texts are
// en dashes, the arrows in the pairing hint are U+2192, and the German
// unresolved-target text quotes with „ and “.
const std::array<TTextPair, TextKeyCount>& Table() {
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
      {TextHelpExitStatus,
       "Rückgabewert:\n  0  beendet, oder an den laufenden Agent übergeben\n  1  --quit konnte den "
       "laufenden Agent nicht beenden\n  2  unbekannte Option (Linux)",
       "Exit status:\n  0  ended, or handed over to the running agent\n  1  --quit could not end the "
       "running agent\n  2  unknown option (Linux)"},
      {TextUnknownOption, "unbekannte Option \u201E%s\u201C", "unknown option '%s'"},
  }};
  return Texts;
}

// The table is indexed by key; a row out of place would show one text for
// another, so the order is checked once.
const std::array<TTextPair, TextKeyCount>& CheckedTable() {
  static const bool Ordered = [] {
    for (std::size_t I = 0; I < TextKeyCount; ++I)
      if (Table()[I].Key != static_cast<TTextKey>(I)) return false;
    return true;
  }();
  if (!Ordered) std::abort();
  return Table();
}

// Not yet set, German, not German. Threads that race on the first query all
// compute the same answer, so a plain atomic store is enough.
enum : int { kLangUnset = 0, kLangGerman = 1, kLangOther = 2 };
std::atomic<int> GLanguage{kLangUnset};

}  // namespace

bool IsGermanUi() {
  int Lang = GLanguage.load(std::memory_order_relaxed);
  if (Lang == kLangUnset) {
    Lang = UserLanguageIsGerman() ? kLangGerman : kLangOther;
    GLanguage.store(Lang, std::memory_order_relaxed);
  }
  return Lang == kLangGerman;
}

const std::string& UiText(TTextKey Key, bool German) {
  const TTextPair& Pair = CheckedTable().at(static_cast<std::size_t>(Key));
  return German ? Pair.German : Pair.English;
}

const std::string& UiText(TTextKey Key) { return UiText(Key, IsGermanUi()); }

std::string FillPlaceholder(std::string_view Pattern, std::string_view Arg) {
  for (std::size_t I = 0; I + 1 < Pattern.size(); ++I) {
    if (Pattern[I] == '%' && (Pattern[I + 1] == 's' || Pattern[I + 1] == 'd')) {
      std::string Out(Pattern.substr(0, I));
      Out += Arg;
      Out += Pattern.substr(I + 2);
      return Out;
    }
  }
  return std::string(Pattern);
}

std::string UiText(TTextKey Key, std::string_view Arg) { return FillPlaceholder(UiText(Key), Arg); }

std::string UiText(TTextKey Key, long long Arg) {
  return FillPlaceholder(UiText(Key), std::to_string(Arg));
}

}  // namespace ostrel
