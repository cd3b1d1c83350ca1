/*
 * Checks that nsID converts to and from its text form, that a failed parse leaves the old value
 * alone, and that selected nsresult codes keep their fixed numbers.
 */
#include <gtest/gtest.h>

#include "nsError.h"
#include "nsID.h"
#include "nsMemory.h"

TEST(NsId, ParsesWithAndWithoutBracesAndFormatsLowerCase) {
  constexpr nsID expected = {
      0x5d3a9c1e, 0x7b24, 0x4f60, {0x8e, 0x19, 0xa2, 0xc4, 0xb6, 0xd8, 0xf0, 0xe6}};
  for (const char* text :
       {"{5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e6}", "5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e6",
        "{5D3A9C1E-7B24-4F60-8E19-A2C4B6D8F0E6}"}) {
    nsID id{};
    ASSERT_TRUE(id.Parse(text)) << text;
    EXPECT_TRUE(id.Equals(expected)) << text;
  }
  // ToString returns a buffer owned by the caller, always with braces and lower-case digits; it is
  // released with NS_Free.
  char* text = expected.ToString();
  EXPECT_STREQ("{5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e6}", text);
  NS_Free(text);
}

TEST(NsId, RefusesMalformedTextAndKeepsTheOldValue) {
  const nsID original = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  for (const char* text :
       {"", "{5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e6", "5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e6}",
        "5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e", "5d3a9c1e-7b24-4f60-8e19-a2c4b6d8f0e67",
        "5d3a9c1e_7b24-4f60-8e19-a2c4b6d8f0e6", "5d3a9c1e-7b24-4f60-8eg9-a2c4b6d8f0e6",
        "5d3a9c1e-7b24-4f608e19-a2c4b6d8f0e6"}) {
    // Reset for each text, so a parse that wrote some fields before failing would show up as a
    // difference from the original.
    nsID id = original;
    EXPECT_FALSE(id.Parse(text)) << text;
    EXPECT_TRUE(id.Equals(original)) << text;
  }
  nsID id = original;
  EXPECT_FALSE(id.Parse(nullptr));
}

TEST(NsError, FamiliesHaveTheirPublicValues) {
  EXPECT_EQ(0x80470002u, NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(0x80470007u, NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_EQ(0x804B000Eu, NS_ERROR_NET_TIMEOUT);
  EXPECT_EQ(0x80520012u, NS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(0xC1F30001u, NS_ERROR_NOT_INITIALIZED);
  // NS_FAILED looks at the top bit, which is set in 0xC1F30001 and clear in NS_OK.
  EXPECT_TRUE(NS_FAILED(NS_ERROR_NOT_INITIALIZED));
  EXPECT_TRUE(NS_SUCCEEDED(NS_OK));
}
