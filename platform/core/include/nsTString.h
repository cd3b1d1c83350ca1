// The string classes: one implementation (nsTSubstring) shared by the 8-bit
// family (char: ASCII or UTF-8) and the UTF-16 family (char16_t).
//
// nsACString / nsAString are the real storage classes, so an interface that
// takes `nsACString& aOut` can assign straight into the caller's object.
// The named classes (nsCString, nsAutoCString, nsDependentCString, ...) only
// add constructors. Dependent and literal strings copy their text: simpler
// lifetimes are worth more here than the saved allocation.
//
// Storage is always NUL-terminated, so get() is valid on every class.
// A "void" string is empty and additionally flagged, which lets interfaces
// distinguish "no value" from "empty value"; comparisons ignore the flag.
#ifndef VEMTO_NSTSTRING_H
#define VEMTO_NSTSTRING_H

#include <cassert>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "mozilla/fallible.h"
#include "nsStringFwd.h"
#include "nscore.h"

namespace nsstring_detail {

template <typename C>
inline constexpr bool kIsStringChar = std::is_same_v<C, char> || std::is_same_v<C, char16_t>;

template <typename C>
inline size_t CStrLength(const C* s) {
  return s ? std::char_traits<C>::length(s) : 0;
}

// Presents text of char type C as text of char type T. When the types match
// this is a view; an 8-bit source for a UTF-16 string is widened byte by byte,
// which is correct for the ASCII arguments these overloads are meant for.
template <typename T, typename C>
class Converted {
  static_assert(std::is_same_v<T, C> || std::is_same_v<C, char>,
                "UTF-16 text cannot be used where 8-bit text is expected");

 public:
  Converted(const C* s, size_t len) {
    if constexpr (std::is_same_v<T, C>) {
      mPtr = s;
    } else {
      mBuf.reserve(len);
      for (size_t i = 0; i < len; ++i) mBuf.push_back(T(static_cast<unsigned char>(s[i])));
      mPtr = mBuf.data();
    }
    mLen = len;
  }
  const T* data() const { return mPtr; }
  size_t size() const { return mLen; }

 private:
  const T* mPtr = nullptr;
  size_t mLen = 0;
  std::basic_string<T> mBuf;
};

template <typename T>
inline T ToLowerASCII(T c) {
  return (c >= T('A') && c <= T('Z')) ? T(c + (T('a') - T('A'))) : c;
}
template <typename T>
inline T ToUpperASCII(T c) {
  return (c >= T('a') && c <= T('z')) ? T(c - (T('a') - T('A'))) : c;
}

void AppendVprintf(nsTSubstring<char>& aStr, const char* aFormat, va_list aArgs);

}  // namespace nsstring_detail

// Orders two runs of text; returns <0, 0 or >0. Virtual so interfaces can take
// any comparator by reference.
template <typename T>
class nsTStringComparator {
 public:
  virtual ~nsTStringComparator() = default;
  virtual int operator()(const T* aLhs, const T* aRhs, uint32_t aLLength,
                         uint32_t aRLength) const = 0;
};

template <typename T>
class nsTDefaultStringComparator : public nsTStringComparator<T> {
 public:
  int operator()(const T* aLhs, const T* aRhs, uint32_t aLLength, uint32_t aRLength) const override;
};

// Case-insensitive for ASCII letters only; other characters compare exactly.
template <typename T>
class nsTCaseInsensitiveStringComparator : public nsTStringComparator<T> {
 public:
  int operator()(const T* aLhs, const T* aRhs, uint32_t aLLength, uint32_t aRLength) const override;
};

// Bounds-aware reading iterator, for parsing code that walks a string and
// hands positions to FindInReadable and friends.
template <typename T>
class nsReadingIterator {
 public:
  typedef T value_type;
  typedef const T* pointer;
  typedef const T& reference;
  typedef ptrdiff_t difference_type;
  typedef std::random_access_iterator_tag iterator_category;

  nsReadingIterator() = default;
  nsReadingIterator(const T* aStart, const T* aEnd, const T* aPos)
      : mStart(aStart), mEnd(aEnd), mPos(aPos) {}

  const T* get() const { return mPos; }
  const T* start() const { return mStart; }
  const T* end() const { return mEnd; }
  T operator*() const { return *mPos; }
  nsReadingIterator& operator++() {
    ++mPos;
    return *this;
  }
  nsReadingIterator operator++(int) {
    nsReadingIterator r(*this);
    ++mPos;
    return r;
  }
  nsReadingIterator& operator--() {
    --mPos;
    return *this;
  }
  nsReadingIterator operator--(int) {
    nsReadingIterator r(*this);
    --mPos;
    return r;
  }
  nsReadingIterator& advance(difference_type n) {
    if (n > 0 && n > mEnd - mPos) n = mEnd - mPos;
    if (n < 0 && -n > mPos - mStart) n = -(mPos - mStart);
    mPos += n;
    return *this;
  }
  nsReadingIterator& operator+=(difference_type n) { return advance(n); }
  nsReadingIterator& operator-=(difference_type n) { return advance(-n); }
  size_t size_forward() const { return size_t(mEnd - mPos); }
  size_t size_backward() const { return size_t(mPos - mStart); }
  void normalize_forward() {}
  void normalize_backward() {}

  friend bool operator==(const nsReadingIterator& a, const nsReadingIterator& b) {
    return a.mPos == b.mPos;
  }
  friend bool operator!=(const nsReadingIterator& a, const nsReadingIterator& b) {
    return a.mPos != b.mPos;
  }
  friend difference_type operator-(const nsReadingIterator& a, const nsReadingIterator& b) {
    return a.mPos - b.mPos;
  }

 private:
  const T* mStart = nullptr;
  const T* mEnd = nullptr;
  const T* mPos = nullptr;
};

template <typename T>
inline size_t Distance(const nsReadingIterator<T>& aStart, const nsReadingIterator<T>& aEnd) {
  return size_t(aEnd.get() - aStart.get());
}

template <typename T>
class nsTSubstring {
  // Search/strip/trim arguments may be text of the string's own char type or
  // 8-bit ASCII (so a UTF-16 string accepts "abc" for a set or needle).
  template <typename C>
  using EnableIfCompatible = std::enable_if_t<std::is_same_v<C, T> || std::is_same_v<C, char>, int>;

 public:
  typedef T char_type;
  typedef nsTSubstring<T> self_type;
  typedef nsTSubstring<T> substring_type;
  typedef nsTString<T> string_type;
  typedef uint32_t size_type;
  typedef uint32_t index_type;
  typedef T* char_iterator;
  typedef const T* const_char_iterator;
  typedef nsReadingIterator<T> const_iterator;
  typedef nsTStringComparator<T> comparator_type;

  static constexpr size_type npos = size_type(-1);

  // ---- construction -----------------------------------------------------
  nsTSubstring() = default;
  nsTSubstring(const self_type&) = default;
  nsTSubstring(self_type&&) noexcept = default;
  // A null pointer yields an empty string; aLength == npos means NUL-terminated.
  nsTSubstring(const T* aData, size_type aLength = npos) { Assign(aData, aLength); }
  ~nsTSubstring() = default;

  self_type& operator=(const self_type& aStr) {
    Assign(aStr);
    return *this;
  }
  self_type& operator=(self_type&& aStr) noexcept {
    mData.swap(aStr.mData);
    mIsVoid = aStr.mIsVoid;
    aStr.mData.clear();
    aStr.mIsVoid = false;
    return *this;
  }
  self_type& operator=(const T* aData) {
    Assign(aData);
    return *this;
  }
  self_type& operator=(T aChar) {
    Assign(aChar);
    return *this;
  }

  // ---- reading -------------------------------------------------------------
  const T* get() const { return mData.c_str(); }
  const T* Data() const { return mData.c_str(); }
  const T* BeginReading() const { return mData.c_str(); }
  const T* EndReading() const { return mData.c_str() + mData.size(); }
  const_iterator& BeginReading(const_iterator& aIter) const {
    aIter = const_iterator(BeginReading(), EndReading(), BeginReading());
    return aIter;
  }
  const_iterator& EndReading(const_iterator& aIter) const {
    aIter = const_iterator(BeginReading(), EndReading(), EndReading());
    return aIter;
  }
  const T*& BeginReading(const T*& aIter) const { return aIter = BeginReading(); }
  const T*& EndReading(const T*& aIter) const { return aIter = EndReading(); }

  size_type Length() const { return size_type(mData.size()); }
  bool IsEmpty() const { return mData.empty(); }
  bool IsVoid() const { return mIsVoid; }
  // Setting void empties the string; any later mutation clears the flag.
  void SetIsVoid(bool aVal) {
    if (aVal) mData.clear();
    mIsVoid = aVal;
  }
  bool IsTerminated() const { return true; }

  T CharAt(index_type aIndex) const {
    assert(aIndex < mData.size());
    return mData[aIndex];
  }
  T operator[](index_type aIndex) const { return CharAt(aIndex); }
  T First() const { return CharAt(0); }
  T Last() const { return CharAt(Length() - 1); }
  size_type CountChar(T aChar) const;
  bool Contains(T aChar) const { return FindChar(aChar) != kNotFound; }

  // ---- assignment ----------------------------------------------------------
  void Assign(const self_type& aStr);
  void Assign(const T* aData);
  void Assign(const T* aData, size_type aLength);
  void Assign(T aChar);
  void Assign(const T* aStart, const T* aEnd) { Assign(aStart, size_type(aEnd - aStart)); }
  void AssignASCII(const char* aData, size_type aLength = npos);
  template <typename C, size_t N, EnableIfCompatible<C> = 0>
  void AssignLiteral(const C (&aStr)[N]) {
    Truncate();
    AppendLiteral(aStr);
  }

  // ---- appending -----------------------------------------------------------
  void Append(const self_type& aStr);
  void Append(const T* aData);
  void Append(const T* aData, size_type aLength);
  void Append(T aChar);
  void AppendASCII(const char* aData, size_type aLength = npos);
  template <typename C, size_t N, EnableIfCompatible<C> = 0>
  void AppendLiteral(const C (&aStr)[N]) {
    if constexpr (std::is_same_v<C, T>) {
      Append(aStr, size_type(N - 1));
    } else {
      AppendASCII(aStr, size_type(N - 1));
    }
  }

  // Radix 10 prints signed values with a sign; other radixes (2..36, usually
  // 16 or 8) print the two's-complement bit pattern of the value's own
  // width, as printf's %x does. Hex digits are lower case.
  template <typename I,
            std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  void AppendInt(I aValue, int32_t aRadix = 10) {
    if constexpr (std::is_signed_v<I>) {
      if (aRadix == 10) {
        AppendSigned(int64_t(aValue));
        return;
      }
    }
    AppendUnsigned(uint64_t(std::make_unsigned_t<I>(aValue)), aRadix);
  }
  // Shortest text that reads back as the same value: "1.5", "100", "1e+21",
  // "1e-7"; "NaN", "Infinity", "-Infinity".
  void AppendFloat(double aValue);
  void AppendFloat(float aValue);

  template <typename U = T, std::enable_if_t<std::is_same_v<U, char>, int> = 0>
  __attribute__((format(printf, 2, 3))) void AppendPrintf(const char* aFormat, ...) {
    va_list ap;
    va_start(ap, aFormat);
    nsstring_detail::AppendVprintf(*this, aFormat, ap);
    va_end(ap);
  }
  template <typename U = T, std::enable_if_t<std::is_same_v<U, char>, int> = 0>
  void AppendVprintf(const char* aFormat, va_list aArgs) {
    nsstring_detail::AppendVprintf(*this, aFormat, aArgs);
  }

  self_type& operator+=(const self_type& aStr) {
    Append(aStr);
    return *this;
  }
  self_type& operator+=(const T* aData) {
    Append(aData);
    return *this;
  }
  self_type& operator+=(T aChar) {
    Append(aChar);
    return *this;
  }

  // ---- editing -------------------------------------------------------------
  // Positions past the end are clamped to the end.
  void Insert(T aChar, index_type aPos);
  void Insert(const T* aData, index_type aPos, size_type aLength = npos);
  void Insert(const self_type& aStr, index_type aPos);
  void Replace(index_type aCutStart, size_type aCutLength, T aChar);
  void Replace(index_type aCutStart, size_type aCutLength, const T* aData,
               size_type aLength = npos);
  void Replace(index_type aCutStart, size_type aCutLength, const self_type& aStr);
  // Replaces every non-overlapping occurrence, left to right. An empty
  // target changes nothing.
  void ReplaceSubstring(const self_type& aTarget, const self_type& aNewValue);
  void ReplaceSubstring(const T* aTarget, const T* aNewValue);
  void ReplaceChar(T aOldChar, T aNewChar);
  template <typename C, EnableIfCompatible<C> = 0>
  void ReplaceChar(const C* aSet, T aNewChar) {
    nsstring_detail::Converted<T, C> set(aSet, nsstring_detail::CStrLength(aSet));
    ReplaceCharSet(set.data(), set.size(), aNewChar);
  }
  void Cut(index_type aCutStart, size_type aCutLength);
  void Truncate(size_type aNewLength = 0);
  void SetLength(size_type aLength);
  // The same, but false (string unchanged) when the memory cannot be had.
  [[nodiscard]] bool SetLength(size_type aLength, const mozilla::fallible_t&);
  // A capacity below the current length truncates the string.
  void SetCapacity(size_type aCapacity);
  size_type Capacity() const { return size_type(mData.capacity()); }

  template <typename C, EnableIfCompatible<C> = 0>
  void StripChars(const C* aSet) {
    nsstring_detail::Converted<T, C> set(aSet, nsstring_detail::CStrLength(aSet));
    StripCharSet(set.data(), set.size());
  }
  // Removes every occurrence of aChar at or after aOffset.
  void StripChar(T aChar, int32_t aOffset = 0);
  // Removes all of " \t\n\r\f".
  void StripWhitespace();
  void StripCRLF();
  // Removes characters of aSet from the ends. With aIgnoreQuotes, a string
  // wrapped in matching ' or " keeps its quotes and is trimmed inside them.
  template <typename C, EnableIfCompatible<C> = 0>
  void Trim(const C* aSet, bool aLeading = true, bool aTrailing = true,
            bool aIgnoreQuotes = false) {
    nsstring_detail::Converted<T, C> set(aSet, nsstring_detail::CStrLength(aSet));
    TrimSet(set.data(), set.size(), aLeading, aTrailing, aIgnoreQuotes);
  }
  // Turns each run of whitespace into one space; optionally drops the runs
  // at either end.
  void CompressWhitespace(bool aEliminateLeading = true, bool aEliminateTrailing = true);
  void ToLowerCase();
  void ToUpperCase();

  // Writable view of the current Length() characters (plus the terminator,
  // which must stay NUL). Resize first with SetLength.
  T* BeginWriting() {
    mIsVoid = false;
    return mData.data();
  }
  T* EndWriting() { return BeginWriting() + mData.size(); }

  // Takes ownership of an NS_Alloc'ed buffer (freed with NS_Free). A null
  // pointer makes the string void. aLength == npos means NUL-terminated.
  void Adopt(T* aData, size_type aLength = npos);

  // ---- searching -----------------------------------------------------------
  // aOffset is where searching begins; aCount limits how far: the match must
  // start within aCount characters of aOffset. -1 means to the end.
  template <typename C, EnableIfCompatible<C> = 0>
  int32_t Find(const C* aStr, bool aIgnoreCase = false, int32_t aOffset = 0,
               int32_t aCount = -1) const {
    if (!aStr) return kNotFound;
    nsstring_detail::Converted<T, C> n(aStr, nsstring_detail::CStrLength(aStr));
    return FindText(n.data(), n.size(), aIgnoreCase, aOffset, aCount);
  }
  template <typename C, EnableIfCompatible<C> = 0>
  int32_t Find(const nsTSubstring<C>& aStr, bool aIgnoreCase = false, int32_t aOffset = 0,
               int32_t aCount = -1) const {
    nsstring_detail::Converted<T, C> n(aStr.Data(), aStr.Length());
    return FindText(n.data(), n.size(), aIgnoreCase, aOffset, aCount);
  }
  // Searches backwards. aOffset is the last position a match may start at
  // (-1: as far right as possible); aCount limits how many start positions,
  // counting leftwards from aOffset, are tried (-1: all).
  template <typename C, EnableIfCompatible<C> = 0>
  int32_t RFind(const C* aStr, bool aIgnoreCase = false, int32_t aOffset = -1,
                int32_t aCount = -1) const {
    if (!aStr) return kNotFound;
    nsstring_detail::Converted<T, C> n(aStr, nsstring_detail::CStrLength(aStr));
    return RFindText(n.data(), n.size(), aIgnoreCase, aOffset, aCount);
  }
  template <typename C, EnableIfCompatible<C> = 0>
  int32_t RFind(const nsTSubstring<C>& aStr, bool aIgnoreCase = false, int32_t aOffset = -1,
                int32_t aCount = -1) const {
    nsstring_detail::Converted<T, C> n(aStr.Data(), aStr.Length());
    return RFindText(n.data(), n.size(), aIgnoreCase, aOffset, aCount);
  }
  int32_t FindChar(T aChar, int32_t aOffset = 0, int32_t aCount = -1) const;
  int32_t RFindChar(T aChar, int32_t aOffset = -1, int32_t aCount = -1) const;
  template <typename C, EnableIfCompatible<C> = 0>
  int32_t FindCharInSet(const C* aSet, int32_t aOffset = 0) const {
    nsstring_detail::Converted<T, C> set(aSet, nsstring_detail::CStrLength(aSet));
    return FindCharInSetText(set.data(), set.size(), aOffset);
  }
  template <typename C, EnableIfCompatible<C> = 0>
  int32_t RFindCharInSet(const C* aSet, int32_t aOffset = -1) const {
    nsstring_detail::Converted<T, C> set(aSet, nsstring_detail::CStrLength(aSet));
    return RFindCharInSetText(set.data(), set.size(), aOffset);
  }

  bool BeginsWith(const self_type& aPrefix) const;
  bool BeginsWith(const self_type& aPrefix, const comparator_type& aComp) const;
  bool EndsWith(const self_type& aSuffix) const;
  bool EndsWith(const self_type& aSuffix, const comparator_type& aComp) const;

  // ---- comparison ----------------------------------------------------------
  bool Equals(const self_type& aStr) const;
  bool Equals(const T* aData) const;
  bool Equals(const self_type& aStr, const comparator_type& aComp) const;
  bool Equals(const T* aData, const comparator_type& aComp) const;
  template <typename C, size_t N, EnableIfCompatible<C> = 0>
  bool EqualsLiteral(const C (&aStr)[N]) const {
    nsstring_detail::Converted<T, C> s(aStr, N - 1);
    return EqualsText(s.data(), s.size(), false);
  }
  bool EqualsASCII(const char* aData, size_type aLength) const;
  bool EqualsASCII(const char* aData) const;
  // Compares this string, lower-cased, against an ASCII argument; both sides
  // are folded so a mixed-case argument still matches.
  bool LowerCaseEqualsASCII(const char* aData, size_type aLength) const;
  bool LowerCaseEqualsASCII(const char* aData) const;
  template <size_t N>
  bool LowerCaseEqualsLiteral(const char (&aStr)[N]) const {
    return LowerCaseEqualsASCII(aStr, size_type(N - 1));
  }
  // ASCII case-insensitive; aCount > 0 compares only that many leading chars.
  bool EqualsIgnoreCase(const char* aData, int32_t aCount = -1) const;
  // <0, 0 or >0; aCount >= 0 compares only that many leading chars.
  int32_t Compare(const T* aData, bool aIgnoreCase = false, int32_t aCount = -1) const;
  int32_t Compare(const self_type& aStr, bool aIgnoreCase = false, int32_t aCount = -1) const;

  // ---- substrings ----------------------------------------------------------
  // Each stores the piece in aResult and returns its length.
  size_type Left(self_type& aResult, size_type aCount) const;
  size_type Right(self_type& aResult, size_type aCount) const;
  size_type Mid(self_type& aResult, index_type aStart, size_type aCount) const;

  // ---- numbers -------------------------------------------------------------
  // The whole string (surrounding ASCII whitespace allowed) must be an
  // optionally signed number in aRadix (2..36; "0x" is accepted for 16) that
  // fits the result type. On failure *aErrorCode = NS_ERROR_ILLEGAL_VALUE and
  // 0 is returned. aErrorCode may be null.
  int32_t ToInteger(nsresult* aErrorCode, uint32_t aRadix = 10) const;
  int64_t ToInteger64(nsresult* aErrorCode, uint32_t aRadix = 10) const;
  double ToDouble(nsresult* aErrorCode) const;
  float ToFloat(nsresult* aErrorCode) const;

  // ---- hidden friends: found by ADL, so derived classes and raw pointers
  // (through the implicit constructor) compare without extra overloads.
  friend bool operator==(const self_type& a, const self_type& b) { return a.Equals(b); }
  friend bool operator!=(const self_type& a, const self_type& b) { return !a.Equals(b); }
  friend bool operator==(const self_type& a, const T* b) { return a.Equals(b); }
  friend bool operator!=(const self_type& a, const T* b) { return !a.Equals(b); }
  friend bool operator==(const T* a, const self_type& b) { return b.Equals(a); }
  friend bool operator!=(const T* a, const self_type& b) { return !b.Equals(a); }
  friend bool operator<(const self_type& a, const self_type& b) { return a.Compare(b) < 0; }
  friend bool operator<(const self_type& a, const T* b) { return a.Compare(b) < 0; }
  friend bool operator<(const T* a, const self_type& b) { return b.Compare(a) > 0; }
  friend bool operator>(const self_type& a, const self_type& b) { return a.Compare(b) > 0; }
  friend bool operator<=(const self_type& a, const self_type& b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const self_type& a, const self_type& b) { return a.Compare(b) >= 0; }

 private:
  void AppendSigned(int64_t aValue);
  void AppendUnsigned(uint64_t aValue, int32_t aRadix);
  int32_t FindText(const T* aNeedle, size_t aLen, bool aIgnoreCase, int32_t aOffset,
                   int32_t aCount) const;
  int32_t RFindText(const T* aNeedle, size_t aLen, bool aIgnoreCase, int32_t aOffset,
                    int32_t aCount) const;
  int32_t FindCharInSetText(const T* aSet, size_t aSetLen, int32_t aOffset) const;
  int32_t RFindCharInSetText(const T* aSet, size_t aSetLen, int32_t aOffset) const;
  bool EqualsText(const T* aData, size_t aLen, bool aIgnoreCase) const;
  void ReplaceCharSet(const T* aSet, size_t aSetLen, T aNewChar);
  void StripCharSet(const T* aSet, size_t aSetLen);
  void TrimSet(const T* aSet, size_t aSetLen, bool aLeading, bool aTrailing, bool aIgnoreQuotes);

  std::basic_string<T> mData;
  bool mIsVoid = false;
};

extern template class nsTSubstring<char>;
extern template class nsTSubstring<char16_t>;

// The flat string: what most code declares locally or as a member.
template <typename T>
class nsTString : public nsTSubstring<T> {
 public:
  typedef nsTSubstring<T> substring_type;
  typedef typename substring_type::size_type size_type;
  static constexpr size_type npos = substring_type::npos;

  nsTString() = default;
  nsTString(const nsTString&) = default;
  nsTString(nsTString&&) noexcept = default;
  nsTString(const T* aData, size_type aLength = npos) : substring_type(aData, aLength) {}
  nsTString(const substring_type& aStr) : substring_type(aStr) {}
  nsTString(substring_type&& aStr) noexcept : substring_type(std::move(aStr)) {}

  using substring_type::operator=;
  nsTString& operator=(const nsTString& aStr) = default;
  nsTString& operator=(nsTString&& aStr) noexcept = default;
};

// Historically stack-buffered; here simply a flat string.
template <typename T>
class nsTAutoString : public nsTString<T> {
 public:
  using nsTString<T>::nsTString;
  using nsTString<T>::operator=;
  nsTAutoString() = default;
  explicit nsTAutoString(T aChar) { this->Assign(aChar); }
};

// A copy of NUL-terminated (or counted) text owned elsewhere.
template <typename T>
class nsTDependentString : public nsTString<T> {
 public:
  typedef nsTSubstring<T> substring_type;
  typedef typename substring_type::size_type size_type;
  static constexpr size_type npos = substring_type::npos;

  nsTDependentString() = default;
  explicit nsTDependentString(const T* aData, size_type aLength = npos)
      : nsTString<T>(aData, aLength) {}
  nsTDependentString(const T* aStart, const T* aEnd)
      : nsTString<T>(aStart, size_type(aEnd - aStart)) {}
  void Rebind(const T* aData, size_type aLength = npos) { this->Assign(aData, aLength); }
};

// A copy of part of another string or buffer. Out-of-range starts yield an
// empty string; lengths are clamped.
template <typename T>
class nsTDependentSubstring : public nsTSubstring<T> {
 public:
  typedef nsTSubstring<T> substring_type;
  typedef typename substring_type::size_type size_type;
  static constexpr size_type npos = substring_type::npos;

  nsTDependentSubstring() = default;
  nsTDependentSubstring(const substring_type& aStr, size_type aStart, size_type aLength = npos) {
    Rebind(aStr, aStart, aLength);
  }
  nsTDependentSubstring(const T* aData, size_type aLength) : substring_type(aData, aLength) {}
  nsTDependentSubstring(const T* aStart, const T* aEnd)
      : substring_type(aStart, size_type(aEnd - aStart)) {}
  nsTDependentSubstring(const nsReadingIterator<T>& aStart, const nsReadingIterator<T>& aEnd)
      : substring_type(aStart.get(), size_type(aEnd.get() - aStart.get())) {}

  void Rebind(const substring_type& aStr, size_type aStart, size_type aLength = npos) {
    if (aStart > aStr.Length()) aStart = aStr.Length();
    size_type avail = aStr.Length() - aStart;
    if (aLength > avail) aLength = avail;
    if (&aStr == this) {
      substring_type tmp(aStr.Data() + aStart, aLength);
      this->Assign(tmp);
    } else {
      this->Assign(aStr.Data() + aStart, aLength);
    }
  }
  void Rebind(const T* aData, size_type aLength) { this->Assign(aData, aLength); }
  void Rebind(const T* aStart, const T* aEnd) { this->Assign(aStart, aEnd); }
};

// Strings returned from interfaces as raw NS_Alloc'ed pointers. Starts void;
// get() and the pointer conversion yield nullptr while void, and assigning
// nullptr makes it void again, so null round-trips.
template <typename T>
class nsTXPIDLString : public nsTString<T> {
 public:
  typedef nsTSubstring<T> substring_type;

  nsTXPIDLString() { this->SetIsVoid(true); }
  nsTXPIDLString(const nsTXPIDLString&) = default;
  nsTXPIDLString(const substring_type& aStr) : nsTString<T>(aStr) {}

  const T* get() const { return this->IsVoid() ? nullptr : substring_type::get(); }
  operator const T*() const { return get(); }

  using substring_type::operator=;
  nsTXPIDLString& operator=(const nsTXPIDLString& aStr) = default;
  nsTXPIDLString& operator=(const T* aData) {
    if (aData) {
      this->Assign(aData);
    } else {
      this->SetIsVoid(true);
    }
    return *this;
  }
};

// Lets a callee fill a string through a `T**` out-parameter:
//   iface->GetName(getter_Copies(name));
// The NS_Alloc'ed result is adopted when the full expression ends; a null
// result leaves the string void.
template <typename T>
class nsTGetterCopies {
 public:
  explicit nsTGetterCopies(nsTSubstring<T>& aStr) : mString(aStr) {}
  nsTGetterCopies(const nsTGetterCopies&) = delete;
  nsTGetterCopies& operator=(const nsTGetterCopies&) = delete;
  ~nsTGetterCopies() { mString.Adopt(mData); }
  operator T**() { return &mData; }

 private:
  nsTSubstring<T>& mString;
  T* mData = nullptr;
};

inline nsTGetterCopies<char> getter_Copies(nsACString& aStr) { return nsTGetterCopies<char>(aStr); }
inline nsTGetterCopies<char16_t> getter_Copies(nsAString& aStr) {
  return nsTGetterCopies<char16_t>(aStr);
}

// Every string here is already flat, so these return their argument; the
// result stays valid as long as the argument does.
inline const nsACString& PromiseFlatCString(const nsACString& aStr) { return aStr; }
inline const nsAString& PromiseFlatString(const nsAString& aStr) { return aStr; }

// ---- free functions over both families --------------------------------------

template <typename T>
nsTDependentSubstring<T> Substring(const nsTSubstring<T>& aStr, uint32_t aStart,
                                   uint32_t aLength = nsTSubstring<T>::npos) {
  return nsTDependentSubstring<T>(aStr, aStart, aLength);
}
template <typename T, std::enable_if_t<nsstring_detail::kIsStringChar<T>, int> = 0>
nsTDependentSubstring<T> Substring(const T* aStart, const T* aEnd) {
  return nsTDependentSubstring<T>(aStart, aEnd);
}
template <typename T, std::enable_if_t<nsstring_detail::kIsStringChar<T>, int> = 0>
nsTDependentSubstring<T> Substring(const T* aData, uint32_t aLength) {
  return nsTDependentSubstring<T>(aData, aLength);
}
template <typename T>
nsTDependentSubstring<T> Substring(const nsReadingIterator<T>& aStart,
                                   const nsReadingIterator<T>& aEnd) {
  return nsTDependentSubstring<T>(aStart, aEnd);
}
template <typename T>
nsTDependentSubstring<T> StringHead(const nsTSubstring<T>& aStr, uint32_t aCount) {
  return nsTDependentSubstring<T>(aStr, 0, aCount);
}
template <typename T>
nsTDependentSubstring<T> StringTail(const nsTSubstring<T>& aStr, uint32_t aCount) {
  uint32_t len = aStr.Length();
  return nsTDependentSubstring<T>(aStr, aCount >= len ? 0 : len - aCount);
}

template <typename T>
bool StringBeginsWith(const nsTSubstring<T>& aSource, const nsTSubstring<T>& aPrefix) {
  return aSource.BeginsWith(aPrefix);
}
template <typename T>
bool StringBeginsWith(const nsTSubstring<T>& aSource, const nsTSubstring<T>& aPrefix,
                      const nsTStringComparator<T>& aComp) {
  return aSource.BeginsWith(aPrefix, aComp);
}
template <typename T>
bool StringEndsWith(const nsTSubstring<T>& aSource, const nsTSubstring<T>& aSuffix) {
  return aSource.EndsWith(aSuffix);
}
template <typename T>
bool StringEndsWith(const nsTSubstring<T>& aSource, const nsTSubstring<T>& aSuffix,
                    const nsTStringComparator<T>& aComp) {
  return aSource.EndsWith(aSuffix, aComp);
}

template <typename T>
int32_t Compare(const nsTSubstring<T>& aLhs, const nsTSubstring<T>& aRhs,
                const nsTStringComparator<T>& aComp = nsTDefaultStringComparator<T>()) {
  return aComp(aLhs.Data(), aRhs.Data(), aLhs.Length(), aRhs.Length());
}

// Concatenation produces a flat string.
template <typename T>
nsTString<T> operator+(const nsTSubstring<T>& aLhs, const nsTSubstring<T>& aRhs) {
  nsTString<T> r(aLhs);
  r.Append(aRhs);
  return r;
}
template <typename T, std::enable_if_t<nsstring_detail::kIsStringChar<T>, int> = 0>
nsTString<T> operator+(const nsTSubstring<T>& aLhs, const T* aRhs) {
  nsTString<T> r(aLhs);
  r.Append(aRhs);
  return r;
}
template <typename T, std::enable_if_t<nsstring_detail::kIsStringChar<T>, int> = 0>
nsTString<T> operator+(const T* aLhs, const nsTSubstring<T>& aRhs) {
  nsTString<T> r(aLhs);
  r.Append(aRhs);
  return r;
}
template <typename T, std::enable_if_t<nsstring_detail::kIsStringChar<T>, int> = 0>
nsTString<T> operator+(const nsTSubstring<T>& aLhs, T aRhs) {
  nsTString<T> r(aLhs);
  r.Append(aRhs);
  return r;
}

// Shared, immutable empty and void strings.
const nsCString& EmptyCString();
const nsString& EmptyString();
const nsCString& VoidCString();
const nsString& VoidString();

// Hash of the contents (the void flag is not part of it, matching ==).
template <typename T>
inline uint32_t HashString(const nsTSubstring<T>& aStr) {
  size_t h =
      std::hash<std::basic_string_view<T>>{}(std::basic_string_view<T>(aStr.Data(), aStr.Length()));
  return uint32_t(h ^ (uint64_t(h) >> 32));
}

namespace nsstring_detail {
template <typename T>
struct StringHash {
  size_t operator()(const nsTSubstring<T>& aStr) const {
    return std::hash<std::basic_string_view<T>>{}(
        std::basic_string_view<T>(aStr.Data(), aStr.Length()));
  }
};
}  // namespace nsstring_detail

namespace std {
template <typename T>
struct hash<nsTSubstring<T>> : nsstring_detail::StringHash<T> {};
template <typename T>
struct hash<nsTString<T>> : nsstring_detail::StringHash<T> {};
template <typename T>
struct hash<nsTAutoString<T>> : nsstring_detail::StringHash<T> {};
template <typename T>
struct hash<nsTDependentString<T>> : nsstring_detail::StringHash<T> {};
template <typename T>
struct hash<nsTLiteralString<T>> : nsstring_detail::StringHash<T> {};
}  // namespace std

#endif
