#include <gtest/gtest.h>

#include "nsError.h"
#include "nsID.h"
#include "nsMemory.h"

TEST(NsId, ParsesWithAndWithoutBracesAndFormatsLowerCase) {
  constexpr nsID expected = {
      0x91ca2441, 0x050f, 0x4f7c, {0x9d, 0xf8, 0x75, 0xb4, 0x0e, 0xa4, 0x01, 0x56}};
  for (const char* text :
       {"{91ca2441-050f-4f7c-9df8-75b40ea40156}", "91ca2441-050f-4f7c-9df8-75b40ea40156",
        "{91CA2441-050F-4F7C-9DF8-75B40EA40156}"}) {
    nsID id{};
    ASSERT_TRUE(id.Parse(text)) << text;
    EXPECT_TRUE(id.Equals(expected)) << text;
  }
  char* text = expected.ToString();
  EXPECT_STREQ("{91ca2441-050f-4f7c-9df8-75b40ea40156}", text);
  NS_Free(text);
}

TEST(NsId, RefusesMalformedTextAndKeepsTheOldValue) {
  const nsID original = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  for (const char* text :
       {"", "{91ca2441-050f-4f7c-9df8-75b40ea40156", "91ca2441-050f-4f7c-9df8-75b40ea40156}",
        "91ca2441-050f-4f7c-9df8-75b40ea4015", "91ca2441-050f-4f7c-9df8-75b40ea401567",
        "91ca2441_050f-4f7c-9df8-75b40ea40156", "91ca2441-050f-4f7c-9dg8-75b40ea40156",
        "91ca2441-050f-4f7c9df8-75b40ea40156"}) {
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
  EXPECT_TRUE(NS_FAILED(NS_ERROR_NOT_INITIALIZED));
  EXPECT_TRUE(NS_SUCCEEDED(NS_OK));
}
