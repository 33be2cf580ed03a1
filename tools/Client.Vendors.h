#pragma once
// Manufacturers of network cards by the leading bits of their MAC address,
// from the IEEE's registry lists in their text form, as Debian's ieee-data
// package installs them: oui.txt (MA-L, 24-bit assignments), mam.txt (MA-M,
// 28 bits), oui36.txt (MA-S, 36 bits) and iab.txt (IAB, 36 bits).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrel {

// The 48 bits of a MAC address written as six two-digit hex bytes, separated
// all by '-' or all by ':' (either case); nothing for any other text.
std::optional<uint64_t> ParseMacAddress(std::string_view Text);

class TVendorTable {
public:
  // Adds the assignments of one list. An assignment is the "(base 16)" line
  // of an entry: "002272     (base 16)\t\tName" assigns the 24 bits it
  // names; "900000-9FFFFF     (base 16)\t\tName" assigns, below the 24 bits
  // of the entry's "(hex)" line before it, the leading digits that the range's
  // two ends share (a range whose ends do not read like that is skipped).
  // Lines may end in CR LF or LF; lines that are no assignment are skipped.
  // A later assignment of the same bits replaces an earlier one. Answers the
  // number of assignments read.
  std::size_t Load(std::string_view List);

  // The organisation the address belongs to, by the longest assignment that
  // covers it; empty when none does or the text is not a MAC address.
  std::string Lookup(std::string_view Mac) const;

  bool Empty() const { return FByLength.empty(); }

private:
  // Assignments by their length in bits, the longest first, then by value.
  std::map<int, std::unordered_map<uint64_t, std::string>, std::greater<int>> FByLength;
};

// The four lists' file names, in the order they are loaded.
inline constexpr const char* kVendorListFiles[] = {"oui.txt", "mam.txt", "oui36.txt", "iab.txt"};

// A table of every list found: each file is taken from the first of
// PackageDataFolders("ieee-data") that has it. Empty when there is none.
TVendorTable LoadSystemVendorTable();

}  // namespace ostrel
