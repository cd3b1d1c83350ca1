#include "response/XmlText.h"

#include <array>
#include <string_view>

namespace vemto::httpengine {
namespace {

// What a byte needs: nothing, an entity or reference, a percent escape, or
// a look at what follows (the lead byte of U+FFFE and U+FFFF).
enum class Kind : uint8_t { Plain, Markup, Percent, Lead };

constexpr std::array<Kind, 256> MakeKinds() {
  std::array<Kind, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = Kind::Percent;
  for (unsigned char c : {'\t', '\n', '\r', '&', '<', '>', '"'}) kinds[c] = Kind::Markup;
  kinds[0xEF] = Kind::Lead;
  return kinds;
}

constexpr std::array<Kind, 256> kKinds = MakeKinds();

void AppendPercent(nsACString& aOut, unsigned char aByte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  aOut.Append('%');
  aOut.Append(kHex[aByte >> 4]);
  aOut.Append(kHex[aByte & 0xF]);
}

void AppendMarkup(nsACString& aOut, char aChar) {
  switch (aChar) {
    case '&':
      aOut.AppendLiteral("&amp;");
      break;
    case '<':
      aOut.AppendLiteral("&lt;");
      break;
    case '>':
      aOut.AppendLiteral("&gt;");
      break;
    case '"':
      aOut.AppendLiteral("&quot;");
      break;
    case '\t':
      aOut.AppendLiteral("&#9;");
      break;
    case '\n':
      aOut.AppendLiteral("&#10;");
      break;
    default:
      aOut.AppendLiteral("&#13;");
  }
}

// Whether the three bytes at `at` are U+FFFE or U+FFFF.
bool IsNonCharacter(std::string_view aText, size_t aAt) {
  return aAt + 2 < aText.size() && uint8_t(aText[aAt + 1]) == 0xBF &&
         (uint8_t(aText[aAt + 2]) == 0xBE || uint8_t(aText[aAt + 2]) == 0xBF);
}

}  // namespace

void AppendEscapedXml(nsACString& aOut, const nsACString& aText) {
  const std::string_view text(aText.BeginReading(), aText.Length());
  // Runs without a character to replace go in whole: a listing escapes
  // thousands of names and values.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = uint8_t(text[i]);
    const Kind kind = kKinds[byte];
    if (kind == Kind::Plain || (kind == Kind::Lead && !IsNonCharacter(text, i))) continue;
    aOut.Append(text.data() + start, uint32_t(i - start));
    if (kind == Kind::Markup) {
      AppendMarkup(aOut, text[i]);
    } else if (kind == Kind::Percent) {
      AppendPercent(aOut, byte);
    } else {
      for (size_t j = i; j < i + 3; ++j) AppendPercent(aOut, uint8_t(text[j]));
      i += 2;
    }
    start = i + 1;
  }
  aOut.Append(text.data() + start, uint32_t(text.size() - start));
}

}  // namespace vemto::httpengine
