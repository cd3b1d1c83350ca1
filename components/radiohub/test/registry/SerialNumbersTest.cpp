// Serial numbers between the decimal form of callers and the hexadecimal
// form of the registry.
#include <gtest/gtest.h>

#include "support/HubFixture.h"

namespace {

using vemto::radiohub::test::HubFixture;

// Both conversions rewrite the string they are given, so a single string can be sent there and
// back.
class SerialNumbersTest : public HubFixture {};

// The last digit of the first group is carried over as it stands: in 01234-23456, 0123 becomes
// 07B, 4 stays 4 and 23456 becomes 5BA0. The largest number is therefore 40959-65535, with 4095 as
// FFF, then 9 and FFFF.
TEST_F(SerialNumbersTest, PairsConvertBothWays) {
  const char* const pairs[][2] = {
      {"01234-23456", "07B45BA0"},
      {"00000-00000", "00000000"},
      {"40959-65535", "FFF9FFFF"},
      {"00019-00010", "0019000A"},
  };
  nsRadioHub* hub = MakeHub(2);
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    nsCString psn(pair[0]);
    EXPECT_EQ(NS_OK, hub->ConvertDecVemtoPsnToHex(psn));
    EXPECT_STREQ(pair[1], psn.get());
    EXPECT_EQ(NS_OK, hub->ConvertHexVemtoPsnToDec(psn));
    EXPECT_STREQ(pair[0], psn.get());
  }
  // Character 5 is not looked at; lower-case hexadecimal is accepted.
  nsCString psn("01234X23456"_ns);
  EXPECT_EQ(NS_OK, hub->ConvertDecVemtoPsnToHex(psn));
  EXPECT_STREQ("07B45BA0", psn.get());
  psn = "07b45ba0"_ns;
  EXPECT_EQ(NS_OK, hub->ConvertHexVemtoPsnToDec(psn));
  EXPECT_STREQ("01234-23456", psn.get());
}

// 40960 fails because 4096 needs more than three hexadecimal digits, and 65536 because it needs
// more than four. A sign or a leading space, which common number parsers accept, must be refused
// too.
TEST_F(SerialNumbersTest, TextsThatNameNoDeviceAreRefusedAndKept) {
  struct Case {
    const char* text;
    bool decimal;  // which conversion
  };
  const Case cases[] = {
      {"01234-2x456", true}, {"+1234-23456", true}, {" 1234-23456", true}, {"99999-99999", true},
      {"40960-00000", true}, {"00000-65536", true}, {"1234-23456", true},  {"001234-23456", true},
      {"FFFFFFFF", false},   {"07B45BAG", false},   {"07BA5BA0", false},   {"-7B45BA0", false},
      {"07B45BA", false},    {"07B45BA00", false},
  };
  nsRadioHub* hub = MakeHub(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mCapture->Clear();
    nsCString psn(c.text);
    if (c.decimal) {
      EXPECT_EQ(NS_ERROR_FAILURE, hub->ConvertDecVemtoPsnToHex(psn));
      EXPECT_EQ(1u, Logged("ConvertDecVemtoPsnToHex Wrong psn to convert"));
    } else {
      EXPECT_EQ(NS_ERROR_FAILURE, hub->ConvertHexVemtoPsnToDec(psn));
      EXPECT_EQ(1u, Logged("ConvertHexVemtoPsnToDec Wrong psn to convert"));
    }
    // A failed conversion must leave the caller's text untouched, with no half-converted result.
    EXPECT_STREQ(c.text, psn.get());
  }
}

TEST_F(SerialNumbersTest, EmptyStaysEmpty) {
  nsRadioHub* hub = MakeHub(2);
  mCapture->Clear();  // start-up converts the player's own serial number
  nsCString psn;
  EXPECT_EQ(NS_OK, hub->ConvertDecVemtoPsnToHex(psn));
  EXPECT_EQ(NS_OK, hub->ConvertHexVemtoPsnToDec(psn));
  EXPECT_TRUE(psn.IsEmpty());
  // Both conversions write the same line, one each.
  EXPECT_EQ(2u, Logged("Psn is empty"));
}

}  // namespace
