/*
 * Reads the IEEE registry text lists into a TVendorTable and looks up MAC addresses in it. Load
 * walks a list line by line and remembers the 24-bit OUI of the last "(hex)" line, so that a
 * following "(base 16)" range can become a 28- or 36-bit assignment; each assignment is stored
 * under its bit length. Lookup parses the MAC to 48 bits and tries the lengths longest first,
 * shifting the address down to each length. LoadSystemVendorTable feeds every list file it finds
 * into one table.
 */
#include "tools/Client.Vendors.h"

#include "platform/Platform.Storage.h"

namespace ostrel {
namespace {

// The largest list read; the real oui.txt has about 5 MB.
constexpr std::size_t kMaxListSize = 64u << 20;

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view Text) {
  const auto Blank = [](char C) { return C == ' ' || C == '\t' || C == '\r'; };
  while (!Text.empty() && Blank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && Blank(Text.back())) Text.remove_suffix(1);
  return Text;
}

// Hex digits only, at most 12 of them.
bool ParseHex(std::string_view Text, uint64_t& Value) {
  // Twelve digits are 48 bits, so Value cannot overflow, and an empty text fails rather than
  // giving 0.
  if (Text.empty() || Text.size() > 12) return false;
  Value = 0;
  for (const char C : Text) {
    const int Digit = HexDigit(C);
    if (Digit < 0) return false;
    Value = Value << 4 | static_cast<uint64_t>(Digit);
  }
  return true;
}

// "XX-XX-XX" (the "(hex)" lines' form): the 24 bits.
bool ParseOui(std::string_view Text, uint64_t& Oui) {
  if (Text.size() != 8 || Text[2] != '-' || Text[5] != '-') return false;
  // The two dashes are dropped: "00-22-72" becomes "002272", which gives 0x002272.
  const std::string Digits{Text[0], Text[1], Text[3], Text[4], Text[6], Text[7]};
  return ParseHex(Digits, Oui);
}

}  // namespace

std::optional<uint64_t> ParseMacAddress(std::string_view Text) {
  if (Text.size() != 17) return std::nullopt;
  const char Separator = Text[2];
  if (Separator != '-' && Separator != ':') return std::nullopt;
  std::string Digits;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    // Positions 2, 5, 8, 11 and 14 must all hold the separator found at position 2, so mixing '-'
    // and ':' fails; the other twelve characters are the digits.
    if (I % 3 == 2) {
      if (Text[I] != Separator) return std::nullopt;
    } else {
      Digits += Text[I];
    }
  }
  uint64_t Value = 0;
  if (!ParseHex(Digits, Value)) return std::nullopt;
  return Value;
}

std::size_t TVendorTable::Load(std::string_view List) {
  constexpr std::string_view kHex = "(hex)";
  constexpr std::string_view kBase16 = "(base 16)";
  std::size_t Added = 0;
  std::optional<uint64_t> Oui;  // of the entry being read
  while (!List.empty()) {
    const std::size_t End = List.find('\n');
    const std::string_view Line = List.substr(0, End);
    // A last line without '\n' takes the rest of the list and ends the loop.
    List.remove_prefix(End == std::string_view::npos ? List.size() : End + 1);

    const std::size_t At = Line.find(kBase16);
    if (At == std::string_view::npos) {
      if (const std::size_t HexAt = Line.find(kHex); HexAt != std::string_view::npos) {
        uint64_t Value = 0;
        // An unreadable "(hex)" line clears Oui, so ranges under it are skipped rather than placed
        // under the previous entry's OUI.
        Oui = ParseOui(Trim(Line.substr(0, HexAt)), Value) ? std::optional<uint64_t>(Value) : std::nullopt;
      }
      continue;
    }
    const std::string_view Assignment = Trim(Line.substr(0, At));
    const std::string_view Name = Trim(Line.substr(At + kBase16.size()));
    // Trim also drops a trailing '\r', so a CR LF list gives the same names; an empty name adds
    // nothing.
    if (Name.empty()) continue;

    uint64_t Value = 0;
    int Bits = 0;
    if (const std::size_t Dash = Assignment.find('-'); Dash == std::string_view::npos) {
      // A plain assignment must be exactly six hex digits, the 24 bits of an MA-L entry.
      if (Assignment.size() != 6 || !ParseHex(Assignment, Value)) continue;
      Bits = 24;
    } else {
      // "LOW-HIGH" below the entry's 24 bits: the digits both ends share are
      // assigned, the rest runs from 0 to F.
      const std::string_view Low = Assignment.substr(0, Dash), High = Assignment.substr(Dash + 1);
      uint64_t LowValue = 0, HighValue = 0;
      if (!Oui || Low.size() != 6 || High.size() != 6 || !ParseHex(Low, LowValue) || !ParseHex(High, HighValue))
        continue;
      // Shared counts the leading digits equal in both ends; HexDigit compares digit values, so
      // letter case does not matter.
      std::size_t Shared = 0;
      while (Shared < 6 && HexDigit(Low[Shared]) == HexDigit(High[Shared])) ++Shared;
      // The ends must differ, and the unshared digits must be all 0 in Low and all F in High;
      // otherwise the range is not a whole block and is skipped.
      if (Shared == 0 || Shared == 6 || LowValue & ((uint64_t{1} << 4 * (6 - Shared)) - 1) ||
          (~HighValue & ((uint64_t{1} << 4 * (6 - Shared)) - 1)))
        continue;
      Bits = 24 + 4 * static_cast<int>(Shared);
      // Under OUI 0x002272, "900000-9FFFFF" shares one digit, so Bits is 28 and Value is 0x002272
      // << 4 | 0x9 = 0x0022729; "000000-000FFF" shares three digits, which gives 36 bits and the
      // OUI shifted left by 12.
      Value = *Oui << 4 * Shared | LowValue >> 4 * (6 - Shared);
    }
    FByLength[Bits][Value] = std::string(Name);
    ++Added;
  }
  return Added;
}

std::string TVendorTable::Lookup(std::string_view Mac) const {
  const std::optional<uint64_t> Address = ParseMacAddress(Mac);
  if (!Address) return {};
  for (const auto& [Bits, Assignments] : FByLength) {
    // Shifting right by 48 - Bits keeps the leading Bits bits; the map's descending order makes
    // the first hit the longest match, so 36 bits win over 28 and 24.
    const auto It = Assignments.find(*Address >> (48 - Bits));
    if (It != Assignments.end()) return It->second;
  }
  return {};
}

TVendorTable LoadSystemVendorTable() {
  TVendorTable Table;
  const std::vector<std::string> Folders = PackageDataFolders("ieee-data");
  for (const char* File : kVendorListFiles) {
    for (const std::string& Folder : Folders) {
      // The break takes each file from the first folder that holds it; a later list can still
      // replace an earlier list's assignment of the same bits, as Load does.
      if (const auto Data = ReadSmallFile(Folder + File, kMaxListSize)) {
        Table.Load(std::string_view(reinterpret_cast<const char*>(Data->data()), Data->size()));
        break;
      }
    }
  }
  return Table;
}

}  // namespace ostrel
