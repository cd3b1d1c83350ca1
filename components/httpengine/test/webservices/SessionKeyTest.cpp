// Session keys: a keyed hash of the object, never its address.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "nsString.h"
#include "webservices/nsHttpdWebservicesSessionKey.h"

namespace {

using vemto::httpengine::SessionKeyFor;
using vemto::httpengine::SipHash24;

TEST(SessionKeyTest, TheHashIsSipHash24) {
  // The reference vector for the eight bytes 00..07 under the key 00..0f.
  EXPECT_EQ(0x93f5f5799a932462ULL,
            SipHash24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 0x0706050403020100ULL));
}

TEST(SessionKeyTest, KeysAreStableDistinctAndShowNoAddress) {
  int a = 0, b = 0;
  auto* first = reinterpret_cast<const nsISupports*>(&a);
  auto* second = reinterpret_cast<const nsISupports*>(&b);
  nsAutoCString key, again, other;
  SessionKeyFor(first, key);
  SessionKeyFor(first, again);
  SessionKeyFor(second, other);
  EXPECT_EQ(17u, key.Length());
  EXPECT_EQ('@', key.First());
  EXPECT_TRUE(key.Equals(again));
  EXPECT_FALSE(key.Equals(other));
  char address[32];
  snprintf(address, sizeof address, "%" PRIxPTR, reinterpret_cast<uintptr_t>(first));
  EXPECT_EQ(kNotFound, key.Find(address));
}

}  // namespace
