/*
 * Implements the string class for char and char16_t over a standard string, along with its
 * comparators, number conversion and printf support. Text lives in mData, and mIsVoid marks a
 * string that stands for no value; assigning from another string copies that mark, while most
 * other writes that can add or cut text clear it. Positions and lengths are clamped to the text
 * instead of being rejected. Editing funnels into Replace, comparison into CompareRaw, and number
 * parsing into a narrowed, trimmed copy of the text.
 */
#include "nsString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The closing zero is a terminator and is left out of kWhitespaceLen, so a zero character is not
// treated as whitespace. Vertical tab is not in this set.
template <typename T>
constexpr T kWhitespace[] = {T('\f'), T('\t'), T('\r'), T('\n'), T(' '), T(0)};
constexpr size_t kWhitespaceLen = 5;

template <typename T>
bool InSet(T aChar, const T* aSet, size_t aSetLen) {
  for (size_t i = 0; i < aSetLen; ++i) {
    if (aSet[i] == aChar) return true;
  }
  return false;
}

// Used to trim text before number parsing; it accepts vertical tab, which kWhitespace does not.
template <typename T>
bool IsAsciiSpace(T c) {
  return c == T(' ') || c == T('\t') || c == T('\n') || c == T('\r') || c == T('\f') ||
         c == T('\v');
}

// Returns -1, 0 or 1 for the first n characters. Both sides must have n readable, so callers
// compare or clip the lengths first. With n zero neither pointer is read.
template <typename T>
int CompareRaw(const T* a, const T* b, size_t n, bool aIgnoreCase) {
  for (size_t i = 0; i < n; ++i) {
    T ca = a[i];
    T cb = b[i];
    if (aIgnoreCase) {
      ca = nsstring_detail::ToLowerASCII(ca);
      cb = nsstring_detail::ToLowerASCII(cb);
    }
    if (ca != cb) {
      // Compare as unsigned so UTF-8 lead bytes sort after ASCII.
      using U = std::make_unsigned_t<T>;
      return U(ca) < U(cb) ? -1 : 1;
    }
  }
  return 0;
}

// The shared prefix decides first, and then the shorter text sorts first: ab against abc gives -1.
template <typename T>
int CompareWithLengths(const T* a, size_t alen, const T* b, size_t blen, bool aIgnoreCase) {
  int r = CompareRaw(a, b, std::min(alen, blen), aIgnoreCase);
  if (r != 0) return r;
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

// Every 8-bit character must be ASCII for number parsing; UTF-16 text is
// narrowed on the way, with anything non-ASCII making the parse fail.
template <typename T>
bool NarrowForParse(const T* aData, size_t aLen, std::string& aOut) {
  size_t b = 0;
  size_t e = aLen;
  while (b < e && IsAsciiSpace(aData[b])) ++b;
  while (e > b && IsAsciiSpace(aData[e - 1])) --e;
  aOut.clear();
  for (size_t i = b; i < e; ++i) {
    if (uint32_t(std::make_unsigned_t<T>(aData[i])) > 0x7f) return false;
    aOut.push_back(char(aData[i]));
  }
  return true;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the highest radix of 36, so the caller's single comparison rejects both foreign
  // characters and digits too big for the radix.
  return 99;
}

// Accepts an optional sign, a 0x prefix in radix 16, and then digits up to the end of the trimmed
// text. aResult is written only on success.
template <typename T>
bool ParseInteger(const T* aData, size_t aLen, uint32_t aRadix, int64_t aMin, int64_t aMax,
                  int64_t& aResult) {
  std::string s;
  if (aRadix < 2 || aRadix > 36 || !NarrowForParse(aData, aLen, s)) return false;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  // A lone 0 does not match, so it is parsed as a digit. The text 0x alone does match and then
  // fails below for want of digits.
  if (aRadix == 16 && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
  }
  if (i >= s.size()) return false;
  // Adding one before negating avoids overflow on the smallest value. For 32 bits, aMin + 1 is
  // -2147483647, which gives a limit of 2147483648 for negative numbers.
  const uint64_t limit = negative ? uint64_t(-(aMin + 1)) + 1 : uint64_t(aMax);
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    int d = DigitValue(s[i]);
    if (d >= int(aRadix)) return false;
    // Tests for overflow before multiplying. With limit 2147483647 and magnitude 214748364 in
    // radix 10, a digit 7 gives 2147483640 / 10 = 214748364 and passes, while a digit 8 gives
    // 214748363 and fails.
    if (magnitude > (limit - uint64_t(d)) / aRadix) return false;
    magnitude = magnitude * aRadix + uint64_t(d);
  }
  if (negative) {
    // Negates one less and then subtracts one, because the magnitude of the smallest int64_t does
    // not fit in the signed type.
    aResult = magnitude == 0 ? 0 : -int64_t(magnitude - 1) - 1;
  } else {
    aResult = int64_t(magnitude);
  }
  return true;
}

template <typename T>
bool ParseDouble(const T* aData, size_t aLen, double& aResult) {
  std::string s;
  if (!NarrowForParse(aData, aLen, s) || s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // from_chars does not accept a leading plus, so it is skipped by hand.
  if (*b == '+') ++b;
  if (b == e || *b == '+') return false;
  auto r = std::from_chars(b, e, aResult);
  // Parsing must also reach the end of the text, so 1.5x fails.
  return r.ec == std::errc() && r.ptr == e;
}

// Shortest round-trip digits laid out the way script engines print numbers:
// plain notation for 1e-7 <= |v| < 1e21, exponent notation outside.
template <typename F>
std::string FormatFloat(F aValue) {
  if (std::isnan(aValue)) return "NaN";
  if (std::isinf(aValue)) return aValue < 0 ? "-Infinity" : "Infinity";
  // Covers negative zero too, which prints without its sign.
  if (aValue == 0) return "0";
  char buf[64];
  // Picks the overload for F, so a float gets the shortest digits for a float: 0.1f prints as 0.1
  // and not as its longer double value.
  auto r = std::to_chars(buf, buf + sizeof(buf), aValue, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string out;
  size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  size_t ePos = sci.find('e');
  std::string digits;
  for (size_t i = pos; i < ePos; ++i) {
    // Keeps the digits without the point: 1234.5 arrives as 1.2345e+03 and leaves 12345, with
    // exponent 3 and k = 4.
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exponent = std::atoi(sci.c_str() + ePos + 1);
  int n = int(digits.size());
  int k = exponent + 1;  // position of the decimal point within digits
  if (k >= n && k <= 21) {
    out += digits;
    // Whole numbers are padded with zeros up to the point: 1e20 has one digit and k = 21, so 20
    // zeros follow.
    out.append(size_t(k - n), '0');
  } else if (k > 0 && k <= 21) {
    // The point falls inside the digits: 12345 with k = 4 gives 1234.5.
    out += digits.substr(0, size_t(k));
    out.push_back('.');
    out += digits.substr(size_t(k));
  } else if (k > -6 && k <= 0) {
    // Small values need -k zeros after the point: 0.00123 has k = -2. The last case here is 1e-6
    // with k = -5; 1e-7 has k = -6 and takes the exponent form.
    out += "0.";
    out.append(size_t(-k), '0');
    out += digits;
  } else {
    // One digit goes before the point, and a single digit gets no point at all: 1e21 prints as
    // 1e+21.
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

}  // namespace

// ---- comparators ---------------------------------------------------------------

template <typename T>
int nsTDefaultStringComparator<T>::operator()(const T* aLhs, const T* aRhs, uint32_t aLLength,
                                              uint32_t aRLength) const {
  return CompareWithLengths(aLhs, aLLength, aRhs, aRLength, false);
}

template <typename T>
int nsTCaseInsensitiveStringComparator<T>::operator()(const T* aLhs, const T* aRhs,
                                                      uint32_t aLLength, uint32_t aRLength) const {
  return CompareWithLengths(aLhs, aLLength, aRhs, aRLength, true);
}

// The member bodies are defined in this source file, so both character types must be instantiated
// here for other units to link.
template class nsTDefaultStringComparator<char>;
template class nsTDefaultStringComparator<char16_t>;
template class nsTCaseInsensitiveStringComparator<char>;
template class nsTCaseInsensitiveStringComparator<char16_t>;

// ---- nsTSubstring -------------------------------------------------------------

template <typename T>
typename nsTSubstring<T>::size_type nsTSubstring<T>::CountChar(T aChar) const {
  return size_type(std::count(mData.begin(), mData.end(), aChar));
}

template <typename T>
void nsTSubstring<T>::Assign(const self_type& aStr) {
  // Nothing changes on self-assignment, including the void mark.
  if (&aStr == this) return;
  mData = aStr.mData;
  mIsVoid = aStr.mIsVoid;
}

template <typename T>
void nsTSubstring<T>::Assign(const T* aData) {
  Assign(aData, npos);
}

template <typename T>
void nsTSubstring<T>::Assign(const T* aData, size_type aLength) {
  mIsVoid = false;
  // A null pointer gives an empty string that is not void; Adopt treats null differently.
  if (!aData) {
    mData.clear();
    return;
  }
  // npos asks for the length up to the terminator. With an explicit length, embedded zeros are
  // copied as text.
  if (aLength == npos) aLength = size_type(nsstring_detail::CStrLength(aData));
  mData.assign(aData, aLength);
}

template <typename T>
void nsTSubstring<T>::Assign(T aChar) {
  mIsVoid = false;
  mData.assign(1, aChar);
}

template <typename T>
void nsTSubstring<T>::AssignASCII(const char* aData, size_type aLength) {
  Truncate();
  AppendASCII(aData, aLength);
}

template <typename T>
void nsTSubstring<T>::Append(const self_type& aStr) {
  // Appending turns a void string into a real one, even when aStr is empty.
  mIsVoid = false;
  mData.append(aStr.mData);
}

template <typename T>
void nsTSubstring<T>::Append(const T* aData) {
  Append(aData, npos);
}

template <typename T>
void nsTSubstring<T>::Append(const T* aData, size_type aLength) {
  mIsVoid = false;
  if (!aData) return;
  if (aLength == npos) aLength = size_type(nsstring_detail::CStrLength(aData));
  mData.append(aData, aLength);
}

template <typename T>
void nsTSubstring<T>::Append(T aChar) {
  mIsVoid = false;
  mData.push_back(aChar);
}

template <typename T>
void nsTSubstring<T>::AppendASCII(const char* aData, size_type aLength) {
  mIsVoid = false;
  if (!aData) return;
  if (aLength == npos) aLength = size_type(std::strlen(aData));
  mData.reserve(mData.size() + aLength);
  // The unsigned cast keeps byte 0xE9 as U+00E9; a signed char would widen to 0xFFE9.
  for (size_type i = 0; i < aLength; ++i) mData.push_back(T(static_cast<unsigned char>(aData[i])));
}

template <typename T>
void nsTSubstring<T>::AppendSigned(int64_t aValue) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), aValue);
  // to_chars writes no terminator, so the length comes from the returned pointer. The longest
  // value, the smallest int64_t, takes 20 characters and fits.
  AppendASCII(buf, size_type(r.ptr - buf));
}

template <typename T>
void nsTSubstring<T>::AppendUnsigned(uint64_t aValue, int32_t aRadix) {
  // An unsupported radix falls back to decimal, as to_chars requires 2 to 36.
  if (aRadix < 2 || aRadix > 36) aRadix = 10;
  // Radix 2 needs the most room, 64 digits.
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof(buf), aValue, int(aRadix));
  AppendASCII(buf, size_type(r.ptr - buf));
}

template <typename T>
void nsTSubstring<T>::AppendFloat(double aValue) {
  std::string s = FormatFloat(aValue);
  AppendASCII(s.data(), size_type(s.size()));
}

template <typename T>
void nsTSubstring<T>::AppendFloat(float aValue) {
  std::string s = FormatFloat(aValue);
  AppendASCII(s.data(), size_type(s.size()));
}

template <typename T>
void nsTSubstring<T>::Insert(T aChar, index_type aPos) {
  mIsVoid = false;
  // A position past the end appends.
  mData.insert(std::min<size_t>(aPos, mData.size()), 1, aChar);
}

template <typename T>
void nsTSubstring<T>::Insert(const T* aData, index_type aPos, size_type aLength) {
  Replace(aPos, 0, aData, aLength);
}

template <typename T>
void nsTSubstring<T>::Insert(const self_type& aStr, index_type aPos) {
  Replace(aPos, 0, aStr);
}

template <typename T>
void nsTSubstring<T>::Replace(index_type aCutStart, size_type aCutLength, T aChar) {
  // aChar is a by-value parameter, so its address stays valid even if the caller passed a
  // character of this string.
  Replace(aCutStart, aCutLength, &aChar, 1);
}

// Common path for inserting, cutting and replacing: an insertion cuts nothing, and a cut passes
// null data. A start past the end is moved to the end, and the cut is limited to what follows it.
template <typename T>
void nsTSubstring<T>::Replace(index_type aCutStart, size_type aCutLength, const T* aData,
                              size_type aLength) {
  mIsVoid = false;
  if (!aData) aLength = 0;
  if (aLength == npos) aLength = size_type(nsstring_detail::CStrLength(aData));
  size_t start = std::min<size_t>(aCutStart, mData.size());
  size_t cut = std::min<size_t>(aCutLength, mData.size() - start);
  // basic_string::replace copes with aData pointing into our own buffer.
  mData.replace(start, cut, aData ? aData : mData.data(), aLength);
}

template <typename T>
void nsTSubstring<T>::Replace(index_type aCutStart, size_type aCutLength, const self_type& aStr) {
  if (&aStr == this) {
    std::basic_string<T> copy(aStr.mData);
    Replace(aCutStart, aCutLength, copy.data(), size_type(copy.size()));
  } else {
    Replace(aCutStart, aCutLength, aStr.mData.data(), aStr.Length());
  }
}

// Replaces matches from left to right without overlap, building the result aside. Inserted text is
// not searched again, so replacing a with aa in aba gives aabaa and ends.
template <typename T>
void nsTSubstring<T>::ReplaceSubstring(const self_type& aTarget, const self_type& aNewValue) {
  // An empty target would be found at every position without moving pos, and the loop would not
  // end.
  if (aTarget.IsEmpty()) return;
  // Work from copies: either argument may alias this string.
  const std::basic_string<T> target(aTarget.mData);
  const std::basic_string<T> value(aNewValue.mData);
  std::basic_string<T> out;
  size_t pos = 0;
  bool changed = false;
  for (;;) {
    size_t hit = mData.find(target, pos);
    if (hit == std::basic_string<T>::npos) break;
    out.append(mData, pos, hit - pos);
    out.append(value);
    pos = hit + target.size();
    changed = true;
  }
  // Without a match the string and its void mark stay as they were.
  if (!changed) return;
  out.append(mData, pos, std::basic_string<T>::npos);
  mData.swap(out);
  mIsVoid = false;
}

template <typename T>
void nsTSubstring<T>::ReplaceSubstring(const T* aTarget, const T* aNewValue) {
  ReplaceSubstring(self_type(aTarget), self_type(aNewValue));
}

template <typename T>
void nsTSubstring<T>::ReplaceChar(T aOldChar, T aNewChar) {
  // Works in place and leaves the void mark alone, as the length cannot change.
  std::replace(mData.begin(), mData.end(), aOldChar, aNewChar);
}

template <typename T>
void nsTSubstring<T>::ReplaceCharSet(const T* aSet, size_t aSetLen, T aNewChar) {
  for (T& c : mData) {
    if (InSet(c, aSet, aSetLen)) c = aNewChar;
  }
}

template <typename T>
void nsTSubstring<T>::Cut(index_type aCutStart, size_type aCutLength) {
  Replace(aCutStart, aCutLength, static_cast<const T*>(nullptr), 0);
}

// Only shortens; a length beyond the current one keeps the text but still clears the void mark.
template <typename T>
void nsTSubstring<T>::Truncate(size_type aNewLength) {
  mIsVoid = false;
  if (aNewLength < mData.size()) mData.resize(aNewLength);
}

template <typename T>
void nsTSubstring<T>::SetLength(size_type aLength) {
  mIsVoid = false;
  // Growing fills the new part with zero characters, which callers can then overwrite through the
  // buffer.
  mData.resize(aLength);
}

template <typename T>
void nsTSubstring<T>::SetCapacity(size_type aCapacity) {
  mIsVoid = false;
  // A capacity below the current length cuts the text to fit.
  if (aCapacity < mData.size()) mData.resize(aCapacity);
  mData.reserve(aCapacity);
}

template <typename T>
void nsTSubstring<T>::StripCharSet(const T* aSet, size_t aSetLen) {
  mData.erase(
      std::remove_if(mData.begin(), mData.end(), [&](T c) { return InSet(c, aSet, aSetLen); }),
      mData.end());
}

// Removes aChar from aOffset onwards and keeps earlier occurrences. A negative offset means the
// whole string.
template <typename T>
void nsTSubstring<T>::StripChar(T aChar, int32_t aOffset) {
  size_t start = aOffset < 0 ? 0 : std::min<size_t>(size_t(aOffset), mData.size());
  mData.erase(std::remove(mData.begin() + start, mData.end(), aChar), mData.end());
}

template <typename T>
void nsTSubstring<T>::StripWhitespace() {
  StripCharSet(kWhitespace<T>, kWhitespaceLen);
}

template <typename T>
void nsTSubstring<T>::StripCRLF() {
  static constexpr T kCRLF[] = {T('\r'), T('\n')};
  StripCharSet(kCRLF, 2);
}

// Trims characters of the set from either end. With aIgnoreQuotes, a matching pair of outer quotes
// is kept and the text inside it is trimmed: a quoted blank, a, blank becomes a quoted a.
template <typename T>
void nsTSubstring<T>::TrimSet(const T* aSet, size_t aSetLen, bool aLeading, bool aTrailing,
                              bool aIgnoreQuotes) {
  if (mData.empty()) return;
  size_t start = 0;
  size_t end = mData.size();
  // More than two characters are required, so an empty pair of quotes has nothing inside to trim.
  if (aIgnoreQuotes && mData.size() > 2 && mData.front() == mData.back() &&
      (mData.front() == T('\'') || mData.front() == T('"'))) {
    ++start;
    --end;
  }
  size_t b = start;
  size_t e = end;
  if (aLeading) {
    while (b < e && InSet(mData[b], aSet, aSetLen)) ++b;
  }
  if (aTrailing) {
    while (e > b && InSet(mData[e - 1], aSet, aSetLen)) --e;
  }
  // The tail is erased first; erasing the head would shift the text and make e and end point to
  // the wrong places.
  mData.erase(e, end - e);
  mData.erase(start, b - start);
}

// Turns each run of whitespace into one space, and drops a run at either end when asked. With both
// flags set, blank, a, tab, blank, b, blank becomes a, blank, b.
template <typename T>
void nsTSubstring<T>::CompressWhitespace(bool aEliminateLeading, bool aEliminateTrailing) {
  std::basic_string<T> out;
  out.reserve(mData.size());
  bool inRun = false;
  for (T c : mData) {
    if (InSet(c, kWhitespace<T>, kWhitespaceLen)) {
      // While out is empty the run is at the start, so it can be dropped without being written.
      if (!inRun && !(aEliminateLeading && out.empty())) out.push_back(T(' '));
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  if (aEliminateTrailing && !out.empty() && out.back() == T(' ') && inRun) out.pop_back();
  mData.swap(out);
}

template <typename T>
void nsTSubstring<T>::ToLowerCase() {
  for (T& c : mData) c = nsstring_detail::ToLowerASCII(c);
}

template <typename T>
void nsTSubstring<T>::ToUpperCase() {
  for (T& c : mData) c = nsstring_detail::ToUpperASCII(c);
}

// Takes ownership of aData, which must come from NS_Alloc: the text is copied and the block freed,
// so the caller must not use the pointer again. Null makes the string void.
template <typename T>
void nsTSubstring<T>::Adopt(T* aData, size_type aLength) {
  if (!aData) {
    SetIsVoid(true);
    return;
  }
  Assign(aData, aLength);
  NS_Free(aData);
}

template <typename T>
int32_t nsTSubstring<T>::FindText(const T* aNeedle, size_t aLen, bool aIgnoreCase, int32_t aOffset,
                                  int32_t aCount) const {
  const size_t len = mData.size();
  if (aOffset < 0) aOffset = 0;
  // An offset equal to the length is let through, where only an empty needle can match.
  if (size_t(aOffset) > len) return kNotFound;
  // Window of text the match must lie in.
  size_t window = len - size_t(aOffset);
  if (aCount >= 0) window = std::min(window, size_t(aCount) + aLen);
  // Rejects a needle longer than the window before the scan starts.
  if (aLen > window) return kNotFound;
  const T* base = mData.data() + aOffset;
  for (size_t i = 0; i + aLen <= window; ++i) {
    if (CompareRaw(base + i, aNeedle, aLen, aIgnoreCase) == 0) return int32_t(aOffset + i);
  }
  return kNotFound;
}

// Searches backwards, with aOffset naming the highest position where a match may start. A negative
// or too large offset means the last possible start. Looking for abc in abcabc gives 3 by default,
// and 0 with offset 2.
template <typename T>
int32_t nsTSubstring<T>::RFindText(const T* aNeedle, size_t aLen, bool aIgnoreCase, int32_t aOffset,
                                   int32_t aCount) const {
  const size_t len = mData.size();
  if (aLen > len) return kNotFound;
  const int64_t lastStart = int64_t(len - aLen);
  int64_t from = (aOffset < 0 || aOffset > lastStart) ? lastStart : aOffset;
  // aCount limits how many start positions are tried: from 3 with a count of 2, positions 3 and 2.
  int64_t to = aCount < 0 ? 0 : std::max<int64_t>(0, from - aCount + 1);
  for (int64_t i = from; i >= to; --i) {
    if (CompareRaw(mData.data() + i, aNeedle, aLen, aIgnoreCase) == 0) return int32_t(i);
  }
  return kNotFound;
}

template <typename T>
int32_t nsTSubstring<T>::FindChar(T aChar, int32_t aOffset, int32_t aCount) const {
  const size_t len = mData.size();
  if (aOffset < 0) aOffset = 0;
  if (size_t(aOffset) >= len) return kNotFound;
  // Here aCount is the number of characters examined; a negative one means up to the end.
  size_t end = aCount < 0 ? len : std::min(len, size_t(aOffset) + size_t(aCount));
  for (size_t i = size_t(aOffset); i < end; ++i) {
    if (mData[i] == aChar) return int32_t(i);
  }
  return kNotFound;
}

template <typename T>
int32_t nsTSubstring<T>::RFindChar(T aChar, int32_t aOffset, int32_t aCount) const {
  const int64_t len = int64_t(mData.size());
  // Without text there is no last index to start from.
  if (len == 0) return kNotFound;
  int64_t from = (aOffset < 0 || aOffset >= len) ? len - 1 : aOffset;
  int64_t to = aCount < 0 ? 0 : std::max<int64_t>(0, from - aCount + 1);
  for (int64_t i = from; i >= to; --i) {
    if (mData[size_t(i)] == aChar) return int32_t(i);
  }
  return kNotFound;
}

template <typename T>
int32_t nsTSubstring<T>::FindCharInSetText(const T* aSet, size_t aSetLen, int32_t aOffset) const {
  if (aOffset < 0) aOffset = 0;
  for (size_t i = size_t(aOffset); i < mData.size(); ++i) {
    if (InSet(mData[i], aSet, aSetLen)) return int32_t(i);
  }
  return kNotFound;
}

template <typename T>
int32_t nsTSubstring<T>::RFindCharInSetText(const T* aSet, size_t aSetLen, int32_t aOffset) const {
  const int64_t len = int64_t(mData.size());
  // For an empty string this gives -1, so the loop does not run.
  int64_t from = (aOffset < 0 || aOffset >= len) ? len - 1 : aOffset;
  for (int64_t i = from; i >= 0; --i) {
    if (InSet(mData[size_t(i)], aSet, aSetLen)) return int32_t(i);
  }
  return kNotFound;
}

// The length test must come first, since the comparison reads as many characters as the prefix
// has. An empty prefix matches.
template <typename T>
bool nsTSubstring<T>::BeginsWith(const self_type& aPrefix) const {
  return aPrefix.Length() <= Length() &&
         CompareRaw(mData.data(), aPrefix.mData.data(), aPrefix.Length(), false) == 0;
}

template <typename T>
bool nsTSubstring<T>::BeginsWith(const self_type& aPrefix, const comparator_type& aComp) const {
  return aPrefix.Length() <= Length() &&
         aComp(mData.data(), aPrefix.Data(), aPrefix.Length(), aPrefix.Length()) == 0;
}

template <typename T>
bool nsTSubstring<T>::EndsWith(const self_type& aSuffix) const {
  return aSuffix.Length() <= Length() &&
         CompareRaw(mData.data() + (Length() - aSuffix.Length()), aSuffix.mData.data(),
                    aSuffix.Length(), false) == 0;
}

template <typename T>
bool nsTSubstring<T>::EndsWith(const self_type& aSuffix, const comparator_type& aComp) const {
  return aSuffix.Length() <= Length() &&
         aComp(mData.data() + (Length() - aSuffix.Length()), aSuffix.Data(), aSuffix.Length(),
               aSuffix.Length()) == 0;
}

// Unequal lengths end the test early and also keep the comparison within both texts.
template <typename T>
bool nsTSubstring<T>::EqualsText(const T* aData, size_t aLen, bool aIgnoreCase) const {
  return aLen == mData.size() && CompareRaw(mData.data(), aData, aLen, aIgnoreCase) == 0;
}

template <typename T>
bool nsTSubstring<T>::Equals(const self_type& aStr) const {
  // Compares text only, so a void string equals an empty one.
  return mData == aStr.mData;
}

template <typename T>
bool nsTSubstring<T>::Equals(const T* aData) const {
  // A null pointer stands for the empty string, as it does on assignment.
  return EqualsText(aData, nsstring_detail::CStrLength(aData), false);
}

template <typename T>
bool nsTSubstring<T>::Equals(const self_type& aStr, const comparator_type& aComp) const {
  return aStr.Length() == Length() &&
         aComp(mData.data(), aStr.Data(), Length(), aStr.Length()) == 0;
}

template <typename T>
bool nsTSubstring<T>::Equals(const T* aData, const comparator_type& aComp) const {
  size_t len = nsstring_detail::CStrLength(aData);
  return len == mData.size() &&
         aComp(mData.data(), aData ? aData : mData.data(), Length(), size_type(len)) == 0;
}

template <typename T>
bool nsTSubstring<T>::EqualsASCII(const char* aData, size_type aLength) const {
  nsstring_detail::Converted<T, char> s(aData, aLength);
  return EqualsText(s.data(), s.size(), false);
}

template <typename T>
bool nsTSubstring<T>::EqualsASCII(const char* aData) const {
  return EqualsASCII(aData, size_type(nsstring_detail::CStrLength(aData)));
}

// Case is folded on both sides, so aData matches even when it holds upper-case letters.
template <typename T>
bool nsTSubstring<T>::LowerCaseEqualsASCII(const char* aData, size_type aLength) const {
  nsstring_detail::Converted<T, char> s(aData, aLength);
  return EqualsText(s.data(), s.size(), true);
}

template <typename T>
bool nsTSubstring<T>::LowerCaseEqualsASCII(const char* aData) const {
  return LowerCaseEqualsASCII(aData, size_type(nsstring_detail::CStrLength(aData)));
}

// A non-negative aCount compares only that many leading characters: Content-Type and
// content-length are equal for a count of 8.
template <typename T>
bool nsTSubstring<T>::EqualsIgnoreCase(const char* aData, int32_t aCount) const {
  size_t len = nsstring_detail::CStrLength(aData);
  nsstring_detail::Converted<T, char> s(aData, len);
  if (aCount < 0) return EqualsText(s.data(), s.size(), true);
  size_t n = size_t(aCount);
  return CompareWithLengths(mData.data(), std::min(n, mData.size()), s.data(),
                            std::min(n, s.size()), true) == 0;
}

template <typename T>
int32_t nsTSubstring<T>::Compare(const T* aData, bool aIgnoreCase, int32_t aCount) const {
  size_t len = nsstring_detail::CStrLength(aData);
  // Null compares as the empty string; its length is zero, so the substituted pointer is not read.
  if (!aData) aData = mData.data();
  size_t mine = mData.size();
  if (aCount >= 0) {
    mine = std::min(mine, size_t(aCount));
    len = std::min(len, size_t(aCount));
  }
  return CompareWithLengths(mData.data(), mine, aData, len, aIgnoreCase);
}

template <typename T>
int32_t nsTSubstring<T>::Compare(const self_type& aStr, bool aIgnoreCase, int32_t aCount) const {
  size_t mine = mData.size();
  size_t theirs = aStr.mData.size();
  if (aCount >= 0) {
    mine = std::min(mine, size_t(aCount));
    theirs = std::min(theirs, size_t(aCount));
  }
  return CompareWithLengths(mData.data(), mine, aStr.mData.data(), theirs, aIgnoreCase);
}

template <typename T>
typename nsTSubstring<T>::size_type nsTSubstring<T>::Left(self_type& aResult,
                                                          size_type aCount) const {
  return Mid(aResult, 0, aCount);
}

// Asking for more than the string holds returns all of it.
template <typename T>
typename nsTSubstring<T>::size_type nsTSubstring<T>::Right(self_type& aResult,
                                                           size_type aCount) const {
  size_type start = aCount >= Length() ? 0 : Length() - aCount;
  return Mid(aResult, start, aCount);
}

template <typename T>
typename nsTSubstring<T>::size_type nsTSubstring<T>::Mid(self_type& aResult, index_type aStart,
                                                         size_type aCount) const {
  // Clamped before the subtraction below, which is unsigned and would wrap around.
  if (aStart > Length()) aStart = Length();
  size_type n = std::min<size_type>(aCount, Length() - aStart);
  if (&aResult == this) {
    // The result is this string, so the piece is copied out before Assign overwrites the text.
    std::basic_string<T> piece(mData, aStart, n);
    aResult.Assign(piece.data(), size_type(piece.size()));
  } else {
    aResult.Assign(mData.data() + aStart, n);
  }
  return n;
}

// Returns 0 on failure, which looks the same as a parsed zero; only aErrorCode tells them apart.
// Values outside 32 bits fail instead of being cut.
template <typename T>
int32_t nsTSubstring<T>::ToInteger(nsresult* aErrorCode, uint32_t aRadix) const {
  int64_t v = 0;
  bool ok = ParseInteger(mData.data(), mData.size(), aRadix, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max(), v);
  if (aErrorCode) *aErrorCode = ok ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
  return ok ? int32_t(v) : 0;
}

template <typename T>
int64_t nsTSubstring<T>::ToInteger64(nsresult* aErrorCode, uint32_t aRadix) const {
  int64_t v = 0;
  bool ok = ParseInteger(mData.data(), mData.size(), aRadix, std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max(), v);
  if (aErrorCode) *aErrorCode = ok ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
  return ok ? v : 0;
}

template <typename T>
double nsTSubstring<T>::ToDouble(nsresult* aErrorCode) const {
  double v = 0;
  bool ok = ParseDouble(mData.data(), mData.size(), v);
  if (aErrorCode) *aErrorCode = ok ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
  return ok ? v : 0.0;
}

template <typename T>
float nsTSubstring<T>::ToFloat(nsresult* aErrorCode) const {
  nsresult rv = NS_OK;
  double d = ToDouble(&rv);
  // A finite double too large for float, such as 1e300, is an error and gives 0, while an infinity
  // passes through.
  if (NS_SUCCEEDED(rv) && std::isfinite(d) &&
      std::fabs(d) > double(std::numeric_limits<float>::max())) {
    rv = NS_ERROR_ILLEGAL_VALUE;
    d = 0;
  }
  if (aErrorCode) *aErrorCode = rv;
  return float(d);
}

template class nsTSubstring<char>;
template class nsTSubstring<char16_t>;

// ---- printf and shared constants -------------------------------------------------

void nsstring_detail::AppendVprintf(nsTSubstring<char>& aStr, const char* aFormat, va_list aArgs) {
  char stackBuf[256];
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass formats from a fresh copy and aArgs stays
  // usable for the second.
  va_copy(copy, aArgs);
  int n = std::vsnprintf(stackBuf, sizeof(stackBuf), aFormat, copy);
  va_end(copy);
  // On a formatting error nothing is appended.
  if (n < 0) return;
  // n does not count the terminator: 255 characters fit the stack buffer, while 256 need the
  // second pass.
  if (size_t(n) < sizeof(stackBuf)) {
    aStr.Append(stackBuf, uint32_t(n));
    return;
  }
  std::vector<char> heapBuf(size_t(n) + 1);
  va_copy(copy, aArgs);
  std::vsnprintf(heapBuf.data(), heapBuf.size(), aFormat, copy);
  va_end(copy);
  aStr.Append(heapBuf.data(), uint32_t(n));
}

nsPrintfCString::nsPrintfCString(const char* aFormat, ...) {
  va_list ap;
  va_start(ap, aFormat);
  nsstring_detail::AppendVprintf(*this, aFormat, ap);
  va_end(ap);
}

const nsCString& EmptyCString() {
  // Built on the first call and shared by later ones, so the returned reference can be kept.
  static const nsCString sEmpty;
  return sEmpty;
}

const nsString& EmptyString() {
  static const nsString sEmpty;
  return sEmpty;
}

const nsCString& VoidCString() {
  // The mark is set inside the initializer because the shared object is const afterwards.
  static const nsCString sVoid = [] {
    nsCString s;
    s.SetIsVoid(true);
    return s;
  }();
  return sVoid;
}

const nsString& VoidString() {
  static const nsString sVoid = [] {
    nsString s;
    s.SetIsVoid(true);
    return s;
  }();
  return sVoid;
}
