/*
 * Base64-decodes what follows the Basic scheme, emptying the output first so that a refused value
 * leaves no credentials behind, and widens bytes to UTF-16 one for one.
 */
#include "auth/BasicCredentials.h"

#include <memory>

#include "plbase64.h"
#include "vemto/Base64.h"

namespace vemto::httpengine {

bool ReadBasicCredentials(const nsACString& aValue, nsACString& aCredentials) {
  aCredentials.Truncate();
  constexpr uint32_t kSchemeLength = 5;
  if (aValue.Length() < kSchemeLength ||
      !Substring(aValue, 0, kSchemeLength).LowerCaseEqualsLiteral("basic"))
    return false;
  uint32_t start = kSchemeLength;
  while (start < aValue.Length() && aValue.CharAt(start) == ' ') ++start;
  const nsAutoCString encoded(Substring(aValue, start));
  const uint32_t length = Base64::getDecodedLength(encoded);
  if (length == 0) return false;
  auto buffer = std::make_unique<char[]>(length);
  if (!PL_Base64Decode(encoded.get(), encoded.Length(), buffer.get())) return false;
  // The length is passed along because the decoder writes no terminating NUL.
  aCredentials.Assign(buffer.get(), length);
  return true;
}

void CredentialTextFromLatin1(const nsACString& aBytes, nsAString& aText) {
  aText.SetLength(aBytes.Length());
  char16_t* text = aText.BeginWriting();
  const char* bytes = aBytes.BeginReading();
  // Going through uint8_t keeps a signed char from being sign-extended: byte 0xE9 becomes U+00E9,
  // not U+FFE9.
  for (uint32_t i = 0; i < aBytes.Length(); ++i) text[i] = char16_t(uint8_t(bytes[i]));
}

}  // namespace vemto::httpengine
