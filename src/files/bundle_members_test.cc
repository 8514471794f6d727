#include "files/bundle_members.h"

#include <gtest/gtest.h>

#include <string>

namespace corvel {
namespace {

TEST(ListingLineNamesTest, NamesInTheColumnsOfEachArchiversListing) {
  const struct {
    const char* line;
    const char* name;
    bool names;
  } kCases[] = {
      // unzip -l, arj l, lha -l and 7z l put the name in other columns.
      {"        4  2027-01-03 19:10   same.txt", "same.txt", true},
      {"same.txt              4          4 1.000 27-01-03 19:10:39 -rw-r--r-- ---   0  ",
       "same.txt", true},
      {"[generic]                    4 100.0% Jan 03  2027 same.txt", "SAME.TXT", true},
      {"2027-01-03 19:10:39 ....A            4           12  my file.txt", "my file.txt", true},
      {"001) SAME.TXT\r", "same.txt", true},
      {"  1234  2027-01-03 19:10   dir/same.txt", "same.txt", true},
      // Another name that holds it is not it.
      {"        4  2027-01-03 19:10   notsame.txt", "same.txt", false},
      {"        4  2027-01-03 19:10   same.txt.bak", "same.txt", false},
      {"        4  2027-01-03 19:10   file.txt", "my file.txt", false},
      {"Archive:  a.zip", "same.txt", false},
      {"anything", "", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ListingLineNames(c.line, c.name), c.names) << c.line << " / " << c.name;
  }
}

}  // namespace
}  // namespace corvel
