#include <gtest/gtest.h>

#include <string>

#include "tools/Client.Vendors.h"

namespace ostrel {
namespace {

// The fixture lists (excerpts of the real ones, CR LF and all) lie beside the
// test program, where the client looks first on both systems.
TEST(Vendors, LooksUpTheLongestAssignmentOfTheFourLists) {
  const TVendorTable Table = LoadSystemVendorTable();
  ASSERT_FALSE(Table.Empty()) << "the fixture lists are not beside the test program";
  struct TCase {
    const char* Mac;
    const char* Vendor;
  } const Cases[] = {
      {"00-22-72-00-00-07", "American Micro-Fuel Device Corp."},  // MA-L
      {"00:d0:ef:12:34:56", "IGT"},                                // colons, lower case
      {"20-85-93-B1-23-45", "IOG Products LLC"},                   // MA-M within an MA-L
      {"20:85:93:0f:ff:ff", "Hemina Spa"},                         // MA-M range 000000-0FFFFF
      {"20-85-93-C0-00-00", "IEEE Registration Authority"},        // no MA-M there: the MA-L
      {"70-B3-D5-F2-F0-01", "TELEPLATFORMS"},                      // MA-S
      {"70-B3-D5-71-9F-FF", "2M Technology"},                      // MA-S, last address
      {"70-B3-D5-71-A0-00", "IEEE Registration Authority"},        // just past it
      {"00-50-C2-7D-5A-BC", "DEUTA-WERKE GmbH"},                   // IAB, blanks trimmed
      {"40-D8-55-11-C0-00", "DEUTA-WERKE GmbH"},                   // IAB whose OUI is in no other list
      {"20-32-33-00-00-01", "SHENZHEN BILIAN ELECTRONIC CO.\xEF\xBC\x8CLTD"},  // UTF-8 as it is
      {"02-00-00-00-00-01", ""},                                   // locally administered
      {"FF-FF-FF-FF-FF-FF", ""},
      {"00-22-72-00-00", ""},     // too short
      {"00-22-72-00-00-07-08", ""},
      {"00-22-72:00:00:07", ""},  // mixed separators
      {"002272000007", ""},
      {"0022.7200.0007", ""},
      {"00-22-72-00-00-0G", ""},
      {"", ""},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Table.Lookup(Case.Mac), Case.Vendor) << Case.Mac;
}

TEST(Vendors, ReadsOnlyWellFormedAssignments) {
  TVendorTable Table;
  // LF line ends; entries whose range is no prefix, or that have no "(hex)"
  // line above them, are skipped; a later assignment replaces an earlier one.
  EXPECT_EQ(Table.Load("AA-BB-CC   (hex)\t\tFirst\n"
                       "AABBCC     (base 16)\t\tFirst\n"
                       "\n"
                       "AA-BB-CC   (hex)\t\tNot a prefix\n"
                       "900001-9FFFFF     (base 16)\t\tNot a prefix\n"
                       "AA-BB-CC   (hex)\t\tNot a prefix either\n"
                       "900000-9FFFFE     (base 16)\t\tNot a prefix either\n"
                       "AA-BB-CC   (hex)\t\tA whole OUI\n"
                       "000000-FFFFFF     (base 16)\t\tA whole OUI\n"
                       "garbage (hex)\n"
                       "A00000-AFFFFF     (base 16)\t\tUnder no OUI\n"
                       "AA-BB-CC   (hex)\t\tNameless\n"
                       "B00000-BFFFFF     (base 16)\t\t\n"
                       "AA-BB-CC   (hex)\t\tFirst again\n"
                       "AABBCC     (base 16)\t\tSecond\n"
                       "AA-BB-CC   (hex)\t\tSub\n"
                       "C12000-C12FFF     (base 16)\t\tSub"),
            3u);
  EXPECT_EQ(Table.Lookup("AA-BB-CC-00-00-00"), "Second");
  EXPECT_EQ(Table.Lookup("AA-BB-CC-90-00-01"), "Second");
  EXPECT_EQ(Table.Lookup("AA-BB-CC-A0-00-00"), "Second");
  EXPECT_EQ(Table.Lookup("AA-BB-CC-C1-2F-FF"), "Sub");
  EXPECT_EQ(Table.Lookup("AA-BB-CC-C1-30-00"), "Second");
}

}  // namespace
}  // namespace ostrel
