// Low-level UTF-8 / UTF-16 coding shared by the conversion functions.
//
// Decoding is strict: overlong forms, UTF-8-encoded surrogates, code points
// above U+10FFFF, stray continuation bytes and truncated sequences are all
// malformed. Each maximal malformed subpart becomes one U+FFFD, so decoding
// never swallows the valid character that follows a broken one.
#ifndef VEMTO_NSUTF8UTILS_H
#define VEMTO_NSUTF8UTILS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace UTF8Utils {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at aIter (aIter < aEnd) and advances aIter. Returns
// false for malformed input, having advanced past the malformed subpart.
bool DecodeOne(const char*& aIter, const char* aEnd, char32_t& aCodePoint);

// Writes aCodePoint (<= U+10FFFF, not a surrogate) as 1..4 bytes.
void EncodeOne(char32_t aCodePoint, std::string& aOut);

bool IsValidUTF8(const char* aData, size_t aLength);

// Both append to aOut and return false if any replacement was made.
bool AppendUTF8toUTF16(const char* aData, size_t aLength, std::u16string& aOut);
bool AppendUTF16toUTF8(const char16_t* aData, size_t aLength, std::string& aOut);

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace UTF8Utils

#endif
