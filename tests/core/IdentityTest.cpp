/*
 * Tests the pieces that name the system: the description built from product, version and build,
 * the parser of os-release text, and the live computer name and version. The first two run on
 * fixed tables whose expectations pin the rules down; the last checks only shapes that hold on any
 * machine.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Agent.Identity.h"
#include "platform/Platform.System.h"

namespace ostrel {
namespace {

TEST(Identity, ComposeSystemDescription) {
  struct TCase {
    const char* Product;
    const char* Version;
    const char* Build;
    const char* Description;
  };
  // A Windows 10 product is renamed to Windows 11 only from build 22000 on: "21999" stays 10,
  // "22000" becomes 11.
  const TCase Cases[] = {
      {"Windows 10 Pro", "21H2", "21999", "Windows 10 Pro 21H2 (Build 21999)"},
      {"Windows 10 Pro", "23H2", "22000", "Windows 11 Pro 23H2 (Build 22000)"},
      {"Windows 10 Enterprise LTSC", "", "26100", "Windows 11 Enterprise LTSC (Build 26100)"},
      {"Windows 10", "", "22631", "Windows 11 (Build 22631)"},
      // Only the exact, case-sensitive prefix changes.
      {"windows 10 Pro", "23H2", "22631", "windows 10 Pro 23H2 (Build 22631)"},
      {"Microsoft Windows 10 Pro", "", "22631", "Microsoft Windows 10 Pro (Build 22631)"},
      {"Windows Server 2022", "21H2", "22000", "Windows Server 2022 21H2 (Build 22000)"},
      // A build that is not wholly a decimal number counts as 0.
      {"Windows 10 Pro", "", "22000a", "Windows 10 Pro (Build 22000a)"},
      {"Windows 10 Pro", "", " 22000", "Windows 10 Pro (Build  22000)"},
      {"Windows 10 Pro", "", "0x55F0", "Windows 10 Pro (Build 0x55F0)"},
      {"Windows 10 Pro", "", "99999999999", "Windows 10 Pro (Build 99999999999)"},
      // Empty parts leave out their separators.
      {"Windows", "", "", "Windows"},
      {"Windows 10 Pro", "", "", "Windows 10 Pro"},
      {"Windows 10 Pro", "1809", "", "Windows 10 Pro 1809"},
      {"Debian GNU/Linux", "12", "6.1.0-18-amd64", "Debian GNU/Linux 12 (Build 6.1.0-18-amd64)"},
  };
  // The failure message names the three inputs of the failing case.
  for (const TCase& C : Cases)
    EXPECT_EQ(ComposeSystemDescription(C.Product, C.Version, C.Build), C.Description)
        << C.Product << " / " << C.Version << " / " << C.Build;
}

TEST(Identity, ParseOsRelease) {
  // One text covers the shell-like rules: escapes inside double quotes, literal single quotes,
  // backslashes in bare words, joined quoted parts, a trailing "#" comment, CRLF, a continued
  // line, blanks around "=", a duplicate key and an unclosed quote.
  const char* Text =
      "# comment NAME=Wrong\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID='12'\n"
      "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\`x\\` \\\\ \\n\"\n"
      "ID=debian\r\n"
      "  INDENTED=yes\n"
      "SINGLE='no \\escapes \"here\"'\n"
      "BARE=a\\ b\\\"c\n"
      "JOINED=\"one\"'two'three\n"
      "TRAILING=value # comment\n"
      "MULTI=\"first\\\n"
      "second\"\n"
      "EMPTY=\n"
      "EMPTY_QUOTES=\"\"\n"
      "not an assignment\n"
      "SPACED = value\n"
      "\n"
      "ID=later\n"
      "UTF8=\"Ubuntu \xC3\xA9\"\n"
      "OPEN=\"never closed\n"
      "AFTER=lost\n";
  const auto Values = ParseOsRelease(Text);
  const std::pair<const char*, const char*> Expected[] = {
      {"NAME", "Debian GNU/Linux"},
      {"VERSION_ID", "12"},
      {"PRETTY_NAME", "Say \"hi\" $HOME `x` \\ \\n"},
      {"ID", "later"},
      {"INDENTED", "yes"},
      {"SINGLE", "no \\escapes \"here\""},
      {"BARE", "a b\"c"},
      {"JOINED", "onetwothree"},
      {"TRAILING", "value"},
      {"MULTI", "firstsecond"},
      {"EMPTY", ""},
      {"EMPTY_QUOTES", ""},
      {"UTF8", "Ubuntu \xC3\xA9"},
  };
  for (const auto& [Key, Value] : Expected) {
    const auto It = Values.find(Key);
    ASSERT_NE(It, Values.end()) << Key;
    EXPECT_EQ(It->second, Value) << Key;
  }
  // Equal size proves that SPACED, "not an assignment", the comment, OPEN and AFTER added nothing.
  EXPECT_EQ(Values.size(), std::size(Expected));  // nothing from comments, junk or the open quote

  EXPECT_TRUE(ParseOsRelease("").empty());
  // A last line without a line end still counts.
  EXPECT_EQ(ParseOsRelease("NAME=Fedora").at("NAME"), "Fedora");  // no final line end
}

TEST(Identity, SystemFacts) {
  const std::string Name = ComputerName();
  EXPECT_FALSE(Name.empty());
  // A name without a dot matches the host names built from it elsewhere.
  EXPECT_EQ(Name.find('.'), std::string::npos) << Name;

  const TSystemVersion Version = SystemVersion();
  EXPECT_FALSE(Version.Product.empty());
  EXPECT_FALSE(Version.Build.empty());  // the registry or the kernel always knows it
  // The build appears in the description in its " (Build N)" form.
  EXPECT_NE(SystemDescription().find(" (Build " + Version.Build + ")"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
