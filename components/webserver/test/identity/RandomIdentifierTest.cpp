/*
 * Checks the generator of random identifiers on its own, without a fixture: it appends to the
 * caller's string, gives a new value on a second call and, when made to fail, leaves the string
 * unchanged. The failure switch is state outside the tests that stays set until it is cleared.
 */
#include <gtest/gtest.h>

#include <string>

#include "IdentityTestFixture.h"
#include "nsString.h"
#include "vemto/RandomIdentifier.h"
#include "vemto/RandomIdentifierTesting.h"

namespace {

TEST(RandomIdentifierTest, FortyThreeLettersAndDigitsAppendedToWhatIsThere) {
  nsAutoCString first;
  ASSERT_EQ(NS_OK, vemto::AppendRandomIdentifier(first));
  EXPECT_TRUE(IsIdentifier(first.get())) << first.get();

  nsAutoCString second;
  ASSERT_EQ(NS_OK, vemto::AppendRandomIdentifier(second));
  EXPECT_FALSE(first.Equals(second));

  nsAutoCString lockToken("opaquelocktoken:");
  ASSERT_EQ(NS_OK, vemto::AppendRandomIdentifier(lockToken));
  const std::string text = lockToken.get();
  ASSERT_EQ(0u, text.find("opaquelocktoken:"));
  // The prefix "opaquelocktoken:" is 16 characters long, so the text from index 16 on must be the
  // identifier alone.
  EXPECT_TRUE(IsIdentifier(text.substr(16))) << text;
}

TEST(RandomIdentifierTest, EveryLetterAndDigitOccursAndNothingElse) {
  // "+" and "/" of Base64 both become "a": over many identifiers every other
  // alphabet character shows up, and no other character ever does.
  std::string seen;
  // 200 identifiers of 43 characters make 8600 characters, about 134 for each of the 64 Base64
  // values, so a character missing by chance is practically impossible.
  for (int i = 0; i < 200; ++i) {
    nsAutoCString id;
    ASSERT_EQ(NS_OK, vemto::AppendRandomIdentifier(id));
    seen += id.get();
  }
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"))
    EXPECT_NE(std::string::npos, seen.find(c)) << c;
  EXPECT_EQ(std::string::npos, seen.find_first_of("+/="));
}

TEST(RandomIdentifierTest, GeneratorFailureLeavesTheTextAlone) {
  vemto::SetRandomIdentifierFailureForTest(true);
  nsAutoCString text("prefix");
  EXPECT_EQ(NS_ERROR_FAILURE, vemto::AppendRandomIdentifier(text));
  EXPECT_TRUE(text.EqualsLiteral("prefix"));
  vemto::SetRandomIdentifierFailureForTest(false);
}

}  // namespace
