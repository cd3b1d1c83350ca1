/*
 * Converts text between 8-bit and UTF-16 strings, makes heap copies of it, and searches or
 * inspects it. The copying converters empty the destination and hand over to the appending ones,
 * which do the work. UTF-8 conversions first try a plain ASCII copy and fall back to UTF8Utils
 * with a temporary buffer. The heap copies end in one shared allocator helper, and the searches
 * end in one range scan driven by a comparator.
 */
#include "nsReadableUtils.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "nsMemory.h"
#include "nsUTF8Utils.h"

namespace {

// Values up to 0xFF keep their number as one byte, so U+00E9 becomes 0xE9. U+20AC becomes a
// question mark, and a surrogate pair becomes two of them.
char LossyNarrow(char16_t c) { return c <= 0xFF ? char(c) : '?'; }

// Allocates one element more than aLength for the terminator and returns null when that fails. The
// block comes from NS_Alloc, so the caller owns it and frees it with NS_Free.
template <typename T>
T* AllocCopy(const T* aData, size_t aLength) {
  auto* out = static_cast<T*>(NS_Alloc((aLength + 1) * sizeof(T)));
  if (!out) return nullptr;
  // With no length the source pointer is not read at all.
  if (aLength) std::memcpy(out, aData, aLength * sizeof(T));
  out[aLength] = T(0);
  return out;
}

}  // namespace

// ---- ASCII / Latin-1 ---------------------------------------------------------------

void CopyASCIItoUTF16(const nsACString& aSource, nsAString& aDest) {
  aDest.Truncate();
  AppendASCIItoUTF16(aSource, aDest);
}

void CopyASCIItoUTF16(const char* aSource, nsAString& aDest) {
  // Emptying comes first, so a null source leaves an empty string and not the old text.
  aDest.Truncate();
  AppendASCIItoUTF16(aSource, aDest);
}

void AppendASCIItoUTF16(const nsACString& aSource, nsAString& aDest) {
  aDest.AppendASCII(aSource.Data(), aSource.Length());
}

// Each byte is widened to the code unit of the same number; UTF-8 sequences are not decoded.
void AppendASCIItoUTF16(const char* aSource, nsAString& aDest) { aDest.AppendASCII(aSource); }

void LossyCopyUTF16toASCII(const nsAString& aSource, nsACString& aDest) {
  aDest.Truncate();
  LossyAppendUTF16toASCII(aSource, aDest);
}

void LossyCopyUTF16toASCII(const char16_t* aSource, nsACString& aDest) {
  aDest.Truncate();
  LossyAppendUTF16toASCII(aSource, aDest);
}

void LossyAppendUTF16toASCII(const nsAString& aSource, nsACString& aDest) {
  std::string out;
  out.reserve(aSource.Length());
  for (const char16_t* p = aSource.BeginReading(); p != aSource.EndReading(); ++p) {
    out.push_back(LossyNarrow(*p));
  }
  aDest.Append(out.data(), uint32_t(out.size()));
}

void LossyAppendUTF16toASCII(const char16_t* aSource, nsACString& aDest) {
  // A null source appends nothing.
  if (aSource) LossyAppendUTF16toASCII(nsDependentString(aSource), aDest);
}

// ---- UTF-8 <-> UTF-16 ------------------------------------------------------------

void CopyUTF16toUTF8(const nsAString& aSource, nsACString& aDest) {
  aDest.Truncate();
  AppendUTF16toUTF8(aSource, aDest);
}

void CopyUTF16toUTF8(const char16_t* aSource, nsACString& aDest) {
  aDest.Truncate();
  AppendUTF16toUTF8(aSource, aDest);
}

namespace {

// Most text converted per request (paths, header values, names) is ASCII:
// copied across as it is, without the general coder and its temporary.
template <typename From, typename To>
bool AppendAscii(const From* aData, uint32_t aLength, nsTSubstring<To>& aDest) {
  // The whole source is checked before anything is written. A false result therefore leaves aDest
  // untouched, and the caller can run the general coder over the full text without duplicating a
  // prefix.
  for (uint32_t i = 0; i < aLength; ++i) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the test without the
    // unsigned cast.
    if (std::make_unsigned_t<From>(aData[i]) >= 0x80) return false;
  }
  // The old length must be taken before SetLength grows the string, as it marks where the new text
  // begins.
  const uint32_t start = aDest.Length();
  aDest.SetLength(start + aLength);
  To* out = aDest.BeginWriting() + start;
  for (uint32_t i = 0; i < aLength; ++i) out[i] = To(aData[i]);
  return true;
}

}  // namespace

void AppendUTF16toUTF8(const nsAString& aSource, nsACString& aDest) {
  if (AppendAscii(aSource.Data(), aSource.Length(), aDest)) return;
  std::string out;
  // The coder's result is not looked at here; ConvertUTF16toUTF8Checked is the variant that
  // reports it.
  UTF8Utils::AppendUTF16toUTF8(aSource.Data(), aSource.Length(), out);
  aDest.Append(out.data(), uint32_t(out.size()));
}

void AppendUTF16toUTF8(const char16_t* aSource, nsACString& aDest) {
  if (aSource) AppendUTF16toUTF8(nsDependentString(aSource), aDest);
}

void CopyUTF8toUTF16(const nsACString& aSource, nsAString& aDest) {
  aDest.Truncate();
  AppendUTF8toUTF16(aSource, aDest);
}

void CopyUTF8toUTF16(const char* aSource, nsAString& aDest) {
  aDest.Truncate();
  AppendUTF8toUTF16(aSource, aDest);
}

void AppendUTF8toUTF16(const nsACString& aSource, nsAString& aDest) {
  if (AppendAscii(aSource.Data(), aSource.Length(), aDest)) return;
  std::u16string out;
  UTF8Utils::AppendUTF8toUTF16(aSource.Data(), aSource.Length(), out);
  aDest.Append(out.data(), uint32_t(out.size()));
}

void AppendUTF8toUTF16(const char* aSource, nsAString& aDest) {
  if (aSource) AppendUTF8toUTF16(nsDependentCString(aSource), aDest);
}

// Replaces aOut instead of appending. On malformed input aOut ends up empty, so a partly converted
// text is not left behind.
bool ConvertUTF8toUTF16Checked(const nsACString& aIn, nsAString& aOut) {
  std::u16string out;
  if (!UTF8Utils::AppendUTF8toUTF16(aIn.Data(), aIn.Length(), out)) {
    aOut.Truncate();
    return false;
  }
  aOut.Assign(out.data(), uint32_t(out.size()));
  return true;
}

bool ConvertUTF16toUTF8Checked(const nsAString& aIn, nsACString& aOut) {
  std::string out;
  if (!UTF8Utils::AppendUTF16toUTF8(aIn.Data(), aIn.Length(), out)) {
    aOut.Truncate();
    return false;
  }
  aOut.Assign(out.data(), uint32_t(out.size()));
  return true;
}

// ---- NS_Alloc'ed copies -------------------------------------------------------------

char* ToNewCString(const nsACString& aSource) {
  return AllocCopy(aSource.Data(), aSource.Length());
}

char* ToNewCString(const nsAString& aSource) {
  nsAutoCString narrow;
  // Goes through the lossy conversion, so characters above 0xFF arrive as question marks.
  LossyAppendUTF16toASCII(aSource, narrow);
  return AllocCopy(narrow.Data(), narrow.Length());
}

char* ToNewUTF8String(const nsAString& aSource, uint32_t* aUTF8Count) {
  std::string out;
  UTF8Utils::AppendUTF16toUTF8(aSource.Data(), aSource.Length(), out);
  // The count leaves out the terminator and is stored before the allocation, so it can be nonzero
  // although the function returns null.
  if (aUTF8Count) *aUTF8Count = uint32_t(out.size());
  return AllocCopy(out.data(), out.size());
}

char16_t* ToNewUnicode(const nsAString& aSource) {
  return AllocCopy(aSource.Data(), aSource.Length());
}

// Widens byte by byte: the two bytes 0xC3 0xA9 give two characters here, while UTF8ToNewUnicode
// decodes them into one.
char16_t* ToNewUnicode(const nsACString& aSource) {
  nsAutoString wide;
  AppendASCIItoUTF16(aSource, wide);
  return AllocCopy(wide.Data(), wide.Length());
}

char16_t* UTF8ToNewUnicode(const nsACString& aSource, uint32_t* aUTF16Count) {
  std::u16string out;
  UTF8Utils::AppendUTF8toUTF16(aSource.Data(), aSource.Length(), out);
  if (aUTF16Count) *aUTF16Count = uint32_t(out.size());
  return AllocCopy(out.data(), out.size());
}

// ---- inspection and case ---------------------------------------------------------------

bool IsUTF8(const nsACString& aString) {
  return UTF8Utils::IsValidUTF8(aString.Data(), aString.Length());
}

// An empty string counts as ASCII.
bool IsASCII(const nsACString& aString) {
  for (const char* p = aString.BeginReading(); p != aString.EndReading(); ++p) {
    if (static_cast<unsigned char>(*p) > 0x7F) return false;
  }
  return true;
}

bool IsASCII(const nsAString& aString) {
  for (const char16_t* p = aString.BeginReading(); p != aString.EndReading(); ++p) {
    if (*p > 0x7F) return false;
  }
  return true;
}

void ToLowerCase(nsACString& aString) { aString.ToLowerCase(); }
void ToUpperCase(nsACString& aString) { aString.ToUpperCase(); }
void ToLowerCase(nsAString& aString) { aString.ToLowerCase(); }
void ToUpperCase(nsAString& aString) { aString.ToUpperCase(); }

void ToLowerCase(const nsACString& aSource, nsACString& aDest) {
  // Passing the same string twice works, because Assign returns early on itself.
  aDest.Assign(aSource);
  aDest.ToLowerCase();
}

void ToUpperCase(const nsACString& aSource, nsACString& aDest) {
  aDest.Assign(aSource);
  aDest.ToUpperCase();
}

void ToLowerCase(const nsAString& aSource, nsAString& aDest) {
  aDest.Assign(aSource);
  aDest.ToLowerCase();
}

void ToUpperCase(const nsAString& aSource, nsAString& aDest) {
  aDest.Assign(aSource);
  aDest.ToUpperCase();
}

namespace {

// Finds the first match between the two iterators and narrows them to it. Searching hello for lo
// moves them to offsets 3 and 5. Without a match both stay where they were.
template <typename T>
bool FindInRange(const nsTSubstring<T>& aPattern, nsReadingIterator<T>& aStart,
                 nsReadingIterator<T>& aEnd, const nsTStringComparator<T>& aComp) {
  const T* begin = aStart.get();
  const T* end = aEnd.get();
  const size_t plen = aPattern.Length();
  // The order test comes first because a negative distance cast to size_t would look huge.
  if (begin > end || size_t(end - begin) < plen) return false;
  // Stops once fewer than plen characters remain, so the comparator does not read past the end.
  for (const T* p = begin; size_t(end - p) >= plen; ++p) {
    if (aComp(p, aPattern.Data(), uint32_t(plen), uint32_t(plen)) == 0) {
      // The new iterators keep the bounds of the old ones and change only the position.
      aStart = nsReadingIterator<T>(aStart.start(), aStart.end(), p);
      aEnd = nsReadingIterator<T>(aEnd.start(), aEnd.end(), p + plen);
      return true;
    }
  }
  return false;
}

template <typename T>
bool FindInWhole(const nsTSubstring<T>& aPattern, const nsTSubstring<T>& aSource,
                 const nsTStringComparator<T>& aComp) {
  // The iterators are local, so only the yes or no answer reaches the caller.
  nsReadingIterator<T> start, end;
  aSource.BeginReading(start);
  aSource.EndReading(end);
  return FindInRange(aPattern, start, end, aComp);
}

}  // namespace

bool FindInReadable(const nsACString& aPattern, const nsACString& aSource,
                    const nsCStringComparator& aComp) {
  return FindInWhole(aPattern, aSource, aComp);
}

bool FindInReadable(const nsAString& aPattern, const nsAString& aSource,
                    const nsStringComparator& aComp) {
  return FindInWhole(aPattern, aSource, aComp);
}

// After a hit aSearchEnd marks the end of the match. To look for the next one, a caller must start
// from there and restore its own end first.
bool FindInReadable(const nsACString& aPattern, nsACString::const_iterator& aSearchStart,
                    nsACString::const_iterator& aSearchEnd, const nsCStringComparator& aComp) {
  return FindInRange(aPattern, aSearchStart, aSearchEnd, aComp);
}

bool FindInReadable(const nsAString& aPattern, nsAString::const_iterator& aSearchStart,
                    nsAString::const_iterator& aSearchEnd, const nsStringComparator& aComp) {
  return FindInRange(aPattern, aSearchStart, aSearchEnd, aComp);
}

bool CaseInsensitiveFindInReadable(const nsACString& aPattern, const nsACString& aSource) {
  // The comparator folds ASCII letters only.
  return FindInWhole(aPattern, aSource, nsCaseInsensitiveCStringComparator());
}

uint32_t CountCharInReadable(const nsACString& aStr, char aChar) { return aStr.CountChar(aChar); }

uint32_t CountCharInReadable(const nsAString& aStr, char16_t aChar) {
  return aStr.CountChar(aChar);
}
