/*
 * Converts text between UTF-8 and UTF-16 and checks UTF-8, one code point at a time. DecodeOne
 * alone judges byte sequences: IsValidUTF8 and AppendUTF8toUTF16 both loop over it, and it moves
 * their cursor forward. In the other direction AppendUTF16toUTF8 joins surrogate pairs itself and
 * passes each code point to EncodeOne. Malformed input does not stop a conversion but becomes
 * kReplacementChar and makes the result false, while validation stops at the first error.
 */
#include "nsUTF8Utils.h"

namespace UTF8Utils {

// aIter must be before aEnd, as the lead byte is read unconditionally. Each path consumes at least
// one byte, so loops over this function end, and aCodePoint is set even when the result is false.
bool DecodeOne(const char*& aIter, const char* aEnd, char32_t& aCodePoint) {
  const auto* p = reinterpret_cast<const unsigned char*>(aIter);
  const auto* end = reinterpret_cast<const unsigned char*>(aEnd);
  unsigned char lead = *p++;
  if (lead < 0x80) {
    aCodePoint = lead;
    aIter = reinterpret_cast<const char*>(p);
    return true;
  }

  // The permitted range of the first continuation byte depends on the lead
  // byte; that is what excludes overlongs, surrogates and values > U+10FFFF.
  int needed;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation byte, C0/C1 overlong lead, or F5..FF.
    aIter = reinterpret_cast<const char*>(p);
    aCodePoint = kReplacementChar;
    return false;
  }

  for (int i = 0; i < needed; ++i) {
    if (p == end || *p < lo || *p > hi) {
      // Leave the offending byte for the next call: it may start a valid
      // character of its own.
      aIter = reinterpret_cast<const char*>(p);
      aCodePoint = kReplacementChar;
      return false;
    }
    // Each step appends six bits: E2 82 AC starts with cp = 0x2, then gives 0x82 and finally
    // 0x20AC.
    cp = (cp << 6) | (*p++ & 0x3F);
    // Only the first continuation byte has a narrowed range; later ones take the full 80..BF.
    lo = 0x80;
    hi = 0xBF;
  }
  aCodePoint = cp;
  aIter = reinterpret_cast<const char*>(p);
  return true;
}

// Surrogates are not filtered here, so AppendUTF16toUTF8 replaces lone ones before calling.
void EncodeOne(char32_t aCodePoint, std::string& aOut) {
  if (aCodePoint < 0x80) {
    aOut.push_back(char(aCodePoint));
  } else if (aCodePoint < 0x800) {
    aOut.push_back(char(0xC0 | (aCodePoint >> 6)));
    aOut.push_back(char(0x80 | (aCodePoint & 0x3F)));
  } else if (aCodePoint < 0x10000) {
    aOut.push_back(char(0xE0 | (aCodePoint >> 12)));
    aOut.push_back(char(0x80 | ((aCodePoint >> 6) & 0x3F)));
    aOut.push_back(char(0x80 | (aCodePoint & 0x3F)));
  } else {
    aOut.push_back(char(0xF0 | (aCodePoint >> 18)));
    aOut.push_back(char(0x80 | ((aCodePoint >> 12) & 0x3F)));
    aOut.push_back(char(0x80 | ((aCodePoint >> 6) & 0x3F)));
    aOut.push_back(char(0x80 | (aCodePoint & 0x3F)));
  }
}

bool IsValidUTF8(const char* aData, size_t aLength) {
  const char* p = aData;
  const char* end = aData + aLength;
  while (p < end) {
    // ASCII fast path.
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    char32_t cp;
    if (!DecodeOne(p, end, cp)) return false;
  }
  return true;
}

bool AppendUTF8toUTF16(const char* aData, size_t aLength, std::u16string& aOut) {
  bool clean = true;
  const char* p = aData;
  const char* end = aData + aLength;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
  aOut.reserve(aOut.size() + aLength);
  while (p < end) {
    char32_t cp;
    if (!DecodeOne(p, end, cp)) clean = false;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top bits 0x3D give D83D and low ten bits 0x200 give DE00.
      cp -= 0x10000;
      aOut.push_back(char16_t(0xD800 | (cp >> 10)));
      aOut.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      aOut.push_back(char16_t(cp));
    }
  }
  return clean;
}

bool AppendUTF16toUTF8(const char16_t* aData, size_t aLength, std::string& aOut) {
  bool clean = true;
  aOut.reserve(aOut.size() + aLength);
  for (size_t i = 0; i < aLength; ++i) {
    char16_t c = aData[i];
    char32_t cp = c;
    // The length test comes before aData[i + 1] is read; a high surrogate in last place falls
    // through to the replacement branch.
    if (IsHighSurrogate(c) && i + 1 < aLength && IsLowSurrogate(aData[i + 1])) {
      cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(aData[i + 1]) - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      cp = kReplacementChar;
      clean = false;
    }
    EncodeOne(cp, aOut);
  }
  return clean;
}

}  // namespace UTF8Utils
