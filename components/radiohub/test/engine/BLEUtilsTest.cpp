// The number at the start of a zero-padded text.
#include <gtest/gtest.h>

#include "engine/BLEUtils.h"

namespace {

TEST(ConvertZeroPaddedStringToIntegerTest, Table) {
  struct Case {
    const char* text;
    uint32_t radix;
    int32_t value;
    nsresult rv;
    const char* textAfter;
  };
  const Case cases[] = {
      {"", 10, -1, NS_ERROR_FAILURE, ""},    {"000", 10, 0, NS_OK, ""},
      {"0010", 10, 10, NS_OK, "10"},         {"00FF", 16, 255, NS_OK, "FF"},
      {"2x456", 10, 2, NS_OK, "2x456"},  // the rest after the number is ignored
      {"x1", 10, 0, NS_ERROR_FAILURE, "x1"}, {"12", 8, 0, NS_ERROR_INVALID_ARG, "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nsCString text(c.text);
    nsresult rv = NS_ERROR_UNEXPECTED;
    EXPECT_EQ(c.value, ConvertZeroPaddedStringToInteger(text, &rv, c.radix));
    EXPECT_EQ(c.rv, rv);
    EXPECT_STREQ(c.textAfter, text.get());
  }
}

}  // namespace
