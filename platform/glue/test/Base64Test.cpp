#include <gtest/gtest.h>

#include <plbase64.h>

#include <string>

#include "nsString.h"
#include "vemto/Base64.h"

namespace {

// PL_Base64Decode lives in an uninstrumented library, so AddressSanitizer
// would not see it write past the buffer: guard bytes follow the reported
// size, filled once with 0x00 and once with 0xFF, and must stay as they were.
constexpr size_t kGuard = 16;

struct Decoding {
  bool decoded = false;
  bool guardIntact = true;
  std::string bytes;
};

Decoding Decode(const std::string& text, uint32_t length) {
  Decoding result;
  for (char fill : {'\x00', '\xff'}) {
    std::string buffer(length + kGuard, fill);
    result.decoded = PL_Base64Decode(text.data(), uint32_t(text.size()), buffer.data()) != nullptr;
    result.guardIntact &= buffer.find_first_not_of(fill, length) == std::string::npos;
    result.bytes = buffer.substr(0, length);
  }
  return result;
}

TEST(Base64, DecodedLengthIsWhatTheDecoderWrites) {
  const struct {
    std::string text;
    uint32_t length;
    bool decodes;
    std::string bytes;
  } cases[] = {
      {"", 0, false, ""},
      {"QQ==", 1, true, "A"},
      {"QUI=", 2, true, "AB"},
      {"QUJD", 3, true, "ABC"},
      {"QQ", 1, true, "A"},
      {"QUI", 2, true, "AB"},
      {"QUJDRA==", 4, true, "ABCD"},
      {"AAECAwQFBgcICQoLDA0ODw==", 16, true,
       std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16)},
      {"+/+/", 3, true, "\xfb\xff\xbf"},
      // Refused texts: the size bounds what the decoder writes before it stops.
      {"Q", 0, false, ""},
      {"QUJDR", 3, false, ""},
      {"QQ=", 2, false, ""},
      {"Q===", 1, false, ""},
      {"====", 1, false, ""},
      {"QU=D", 3, false, ""},
      {"QUJDQ=Q=", 5, false, ""},
      {"QUJD\n", 3, false, ""},
      {"QUJ*", 3, false, ""},
      {"QUJD-_", 4, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    nsDependentCSubstring text(c.text.data(), uint32_t(c.text.size()));
    const uint32_t length = Base64::getDecodedLength(text);
    EXPECT_EQ(length, c.length);
    if (c.text.empty()) continue;  // PL_Base64Decode would measure the text with strlen
    Decoding decoding = Decode(c.text, length);
    EXPECT_TRUE(decoding.guardIntact);
    EXPECT_EQ(decoding.decoded, c.decodes);
    if (decoding.decoded) {
      EXPECT_EQ(decoding.bytes, c.bytes);
    }
  }
}

}  // namespace
