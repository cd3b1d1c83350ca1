// The engine's text helpers: zero-padded numbers, byte order and hexadecimal
// text, and the module's GATT listing.
#include <gtest/gtest.h>

#include "engine/BLEUtils.h"
#include "engine/GATTServiceList.h"

namespace {

// Checks the text conversions the engine uses on the module's hexadecimal answers, and the parser
// that turns its service listing into services with their characteristics. The conversions work in
// place on the string they are given, so the tests look at the text left behind as well as at the
// result. The listing test keeps one list through several parses, because what a repeated or
// different text does to the existing contents is part of what it checks.
TEST(ConvertZeroPaddedStringToIntegerTest, Table) {
  struct Case {
    const char* text;
    uint32_t radix;
    int32_t value;
    nsresult rv;
    const char* textAfter;
  };
  // Leading zeros are stripped from the caller's text. "000" thus ends up empty but counts as 0,
  // while text that was empty from the start fails with -1. An unsupported radix is refused before
  // the text is touched.
  const Case cases[] = {
      {"", 10, -1, NS_ERROR_FAILURE, ""},    {"000", 10, 0, NS_OK, ""},
      {"0010", 10, 10, NS_OK, "10"},         {"00FF", 16, 255, NS_OK, "FF"},
      {"2x456", 10, 2, NS_OK, "2x456"},  // the rest after the number is ignored
      {"x1", 10, 0, NS_ERROR_FAILURE, "x1"}, {"12", 8, 0, NS_ERROR_INVALID_ARG, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nsCString text(c.text);
    // No row expects this code, so it shows up if the function leaves rv unset.
    nsresult rv = NS_ERROR_UNEXPECTED;
    EXPECT_EQ(c.value, ConvertZeroPaddedStringToInteger(text, &rv, c.radix));
    EXPECT_EQ(c.rv, rv);
    EXPECT_STREQ(c.textAfter, text.get());
  }
}

// Swapping only moves pairs of characters and does not check that they are digits, so "61zz"
// becomes "zz61"; decoding refuses it. An odd length fails in both, and a failure leaves the text
// as it was.
TEST(HexaTextTest, SwapAndDecode) {
  const struct {
    const char* text;
    nsresult swap;
    const char* swapped;
    nsresult decode;
    std::string decoded;
  } cases[] = {
      {"", NS_OK, "", NS_OK, ""},
      {"0A1B2C", NS_OK, "2C1B0A", NS_OK, "\x0A\x1B\x2C"},
      {"616263", NS_OK, "636261", NS_OK, "abc"},
      {"610062", NS_OK, "620061", NS_OK, std::string("a\0b", 3)},
      {"ABC", NS_ERROR_FAILURE, "ABC", NS_ERROR_FAILURE, "ABC"},
      {"61zz", NS_OK, "zz61", NS_ERROR_FAILURE, "61zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    nsCString swapped(c.text), decoded(c.text);
    EXPECT_EQ(c.swap, SwapHexaStringByteOrder(swapped));
    EXPECT_STREQ(c.swapped, swapped.get());
    EXPECT_EQ(c.decode, GATTCharacteristic::ConvertHexaStringToUTF8String(decoded));
    // Compared with its length, because "610062" decodes to three bytes with a zero in the middle,
    // where a C string would end.
    EXPECT_EQ(c.decoded, std::string(decoded.get(), decoded.Length()));
  }
  GATTCharacteristic c;
  nsCString hex("312E30");
  EXPECT_EQ(NS_OK, c.SetStringValueFromHexaString(hex));
  EXPECT_STREQ("1.0", c.stringValue.get());
  // A failed decode keeps the earlier string value, unlike the integer below, which a failure sets
  // back from 100 to 0.
  hex = "5";
  EXPECT_EQ(NS_ERROR_FAILURE, c.SetStringValueFromHexaString(hex));
  EXPECT_STREQ("1.0", c.stringValue.get());
  hex = "0064";
  EXPECT_EQ(NS_OK, c.SetIntValueFromHexaString(hex));
  EXPECT_EQ(100, c.intValue);
  hex = "zz";
  EXPECT_EQ(NS_ERROR_FAILURE, c.SetIntValueFromHexaString(hex));
  EXPECT_EQ(0, c.intValue);
}

TEST(GATTServiceListTest, ListingsAndLookups) {
  GATTServiceList list;
  // Types: 0 plain, 1 notify/indicate, 2 the plain line of a notifying one;
  // blanks anywhere in a line are dropped.
  ASSERT_EQ(NS_OK,
            list.ParseServiceList(
                "180A\n  2A25,000B,02\n  2A27,000D,02\n180F\n  2A19,0018,12\n"
                "  2A19,0019,00\n00000000000000004000000000564D54\n"
                "  00000000000000004000000005564D54,0025,1 2,14\r\nEND\n  2A28,0030,02\n"_ns));
  const auto& services = list.Services();
  // Parsing stops at END, so the 2A28 line after it adds nothing.
  ASSERT_EQ(3u, services.size());
  EXPECT_STREQ("180A", services[0].uuid.get());
  EXPECT_FALSE(services[0].isPrivate);
  ASSERT_EQ(2u, services[0].characteristics.size());
  EXPECT_STREQ("000D", services[0].characteristics[1].handle.get());
  EXPECT_EQ(2, services[0].characteristics[1].properties);
  // A line without a fourth field has no maximum size, shown as -1.
  EXPECT_EQ(-1, services[0].characteristics[1].maxDataSize);
  EXPECT_EQ(0, services[0].characteristics[0].type);
  EXPECT_EQ(1, services[1].characteristics[0].type);
  EXPECT_EQ(2, services[1].characteristics[1].type);
  EXPECT_TRUE(services[2].isPrivate);
  // The fields are hexadecimal: "1 2" loses its blank and reads as 0x12, and "14" is 20.
  const GATTCharacteristic& misc = services[2].characteristics[0];
  EXPECT_EQ(0x12, misc.properties);
  EXPECT_EQ(1, misc.type);
  EXPECT_EQ(20, misc.maxDataSize);
  EXPECT_TRUE(misc.isPrivate);

  GATTCharacteristic* found = nullptr;
  // 2A19 is listed twice; the lookup gives the plain line with handle 0019, not the notifying one
  // with 0018.
  ASSERT_TRUE(list.GetCharacteristicById("2A19"_ns, &found));
  EXPECT_STREQ("0019", found->handle.get());
  GATTCharacteristic* untouched = found;
  // Identifiers are matched with their case, and a failed lookup leaves the caller's pointer
  // alone.
  EXPECT_FALSE(list.GetCharacteristicById("2a19"_ns, &untouched));
  EXPECT_EQ(found, untouched);
  // This characteristic is in the list, but with a notifying line only and under a private
  // service; the lookup does not return it.
  EXPECT_FALSE(list.GetCharacteristicById("00000000000000004000000005564D54"_ns, &untouched));
  EXPECT_FALSE(list.GetCharacteristicById("2A28"_ns, &untouched)) << "after END";

  // The same text again keeps the list (and what was handed out).
  EXPECT_EQ(NS_OK,
            list.ParseServiceList(
                "180A\n  2A25,000B,02\n  2A27,000D,02\n180F\n  2A19,0018,12\n"
                "  2A19,0019,00\n00000000000000004000000000564D54\n"
                "  00000000000000004000000005564D54,0025,1 2,14\r\nEND\n  2A28,0030,02\n"_ns));
  // The address is compared, not the content: pointers handed out earlier must survive a parse of
  // identical text. The parses below use other texts, so found and services are not used after
  // this.
  EXPECT_EQ(found, &list.Services()[1].characteristics[1]);

  // A characteristic before any service fails and leaves the list empty. A last line without its
  // line feed is not taken, so 2A27 is missing from the third row. Empty text is no error and
  // empties the list.
  const struct {
    const char* text;
    nsresult rv;
    size_t services;
    size_t firstCharacteristics;
  } cases[] = {
      {"2A25,000B,02\n180A\n", NS_ERROR_FAILURE, 0, 0},
      {"\n2A25,000B,02\nEND\n", NS_OK, 1, 1},          // an empty line is a service
      {"180A\n2A25,000B,02\n2A27,000D", NS_OK, 1, 1},  // no final line feed
      {"", NS_OK, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.rv, list.ParseServiceList(nsCString(c.text)));
    // An assertion, because the first service is indexed right after it.
    ASSERT_EQ(c.services, list.Services().size());
    if (c.services) {
      EXPECT_EQ(c.firstCharacteristics, list.Services()[0].characteristics.size());
    }
  }
  // A missing comma: the field takes the rest, and the next reads it again.
  ASSERT_EQ(NS_OK, list.ParseServiceList("180A\n2A25,000B\n"_ns));
  // "2A25,000B" has no third field, so the handle's text is read again as the properties: 0x0B.
  EXPECT_EQ(0x0B, list.Services()[0].characteristics[0].properties);
  EXPECT_EQ(NS_OK, list.ClearList());
  EXPECT_TRUE(list.Services().empty());
}

}  // namespace
