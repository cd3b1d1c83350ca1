// Conversions between the string families, NS_Alloc'ed copies for handing
// across interfaces, and small whole-string helpers.
//
// "ASCII" conversions widen each byte as Latin-1; the "Lossy" narrowing keeps
// U+0000..U+00FF as one byte and turns every other code unit into '?', so
// no character can silently alias an unrelated ASCII one.
// UTF-8 <-> UTF-16 conversions replace malformed input with U+FFFD; the
// *Checked forms report it instead.
#ifndef VEMTO_NSREADABLEUTILS_H
#define VEMTO_NSREADABLEUTILS_H

#include "nsLiteralString.h"
#include "nsTString.h"

// ---- conversion into an existing string ----------------------------------------
void CopyASCIItoUTF16(const nsACString& aSource, nsAString& aDest);
void CopyASCIItoUTF16(const char* aSource, nsAString& aDest);
void AppendASCIItoUTF16(const nsACString& aSource, nsAString& aDest);
void AppendASCIItoUTF16(const char* aSource, nsAString& aDest);
void LossyCopyUTF16toASCII(const nsAString& aSource, nsACString& aDest);
void LossyCopyUTF16toASCII(const char16_t* aSource, nsACString& aDest);
void LossyAppendUTF16toASCII(const nsAString& aSource, nsACString& aDest);
void LossyAppendUTF16toASCII(const char16_t* aSource, nsACString& aDest);

void CopyUTF16toUTF8(const nsAString& aSource, nsACString& aDest);
void CopyUTF16toUTF8(const char16_t* aSource, nsACString& aDest);
void AppendUTF16toUTF8(const nsAString& aSource, nsACString& aDest);
void AppendUTF16toUTF8(const char16_t* aSource, nsACString& aDest);
void CopyUTF8toUTF16(const nsACString& aSource, nsAString& aDest);
void CopyUTF8toUTF16(const char* aSource, nsAString& aDest);
void AppendUTF8toUTF16(const nsACString& aSource, nsAString& aDest);
void AppendUTF8toUTF16(const char* aSource, nsAString& aDest);

// Return false on malformed input (invalid UTF-8; unpaired surrogates), in
// which case aOut is left empty.
[[nodiscard]] bool ConvertUTF8toUTF16Checked(const nsACString& aIn, nsAString& aOut);
[[nodiscard]] bool ConvertUTF16toUTF8Checked(const nsAString& aIn, nsACString& aOut);

// ---- NS_Alloc'ed copies (free with NS_Free) ----------------------------------
char* ToNewCString(const nsACString& aSource);
char* ToNewCString(const nsAString& aSource);  // lossy, as LossyCopyUTF16toASCII
// aUTF8Count, if given, receives the byte count (without the terminator).
char* ToNewUTF8String(const nsAString& aSource, uint32_t* aUTF8Count = nullptr);
char16_t* ToNewUnicode(const nsAString& aSource);
char16_t* ToNewUnicode(const nsACString& aSource);  // widens as ASCII
// aUTF16Count, if given, receives the code-unit count (without terminator).
char16_t* UTF8ToNewUnicode(const nsACString& aSource, uint32_t* aUTF16Count = nullptr);

// ---- inspection and case --------------------------------------------------------
bool IsUTF8(const nsACString& aString);
bool IsASCII(const nsACString& aString);
bool IsASCII(const nsAString& aString);

// ASCII letters only.
void ToLowerCase(nsACString& aString);
void ToUpperCase(nsACString& aString);
void ToLowerCase(nsAString& aString);
void ToUpperCase(nsAString& aString);
void ToLowerCase(const nsACString& aSource, nsACString& aDest);
void ToUpperCase(const nsACString& aSource, nsACString& aDest);
void ToLowerCase(const nsAString& aSource, nsAString& aDest);
void ToUpperCase(const nsAString& aSource, nsAString& aDest);

// True if aPattern occurs in aSource.
bool FindInReadable(const nsACString& aPattern, const nsACString& aSource,
                    const nsCStringComparator& aComp = nsDefaultCStringComparator());
bool FindInReadable(const nsAString& aPattern, const nsAString& aSource,
                    const nsStringComparator& aComp = nsDefaultStringComparator());
// Searches [aSearchStart, aSearchEnd); on success the iterators are narrowed
// to the first match.
bool FindInReadable(const nsACString& aPattern, nsACString::const_iterator& aSearchStart,
                    nsACString::const_iterator& aSearchEnd,
                    const nsCStringComparator& aComp = nsDefaultCStringComparator());
bool FindInReadable(const nsAString& aPattern, nsAString::const_iterator& aSearchStart,
                    nsAString::const_iterator& aSearchEnd,
                    const nsStringComparator& aComp = nsDefaultStringComparator());
bool CaseInsensitiveFindInReadable(const nsACString& aPattern, const nsACString& aSource);

uint32_t CountCharInReadable(const nsACString& aStr, char aChar);
uint32_t CountCharInReadable(const nsAString& aStr, char16_t aChar);

// ---- converting classes ---------------------------------------------------------

class NS_ConvertASCIItoUTF16 : public nsAutoString {
 public:
  explicit NS_ConvertASCIItoUTF16(const nsACString& aStr) { AppendASCIItoUTF16(aStr, *this); }
  explicit NS_ConvertASCIItoUTF16(const char* aStr) { AppendASCIItoUTF16(aStr, *this); }
  NS_ConvertASCIItoUTF16(const char* aStr, uint32_t aLength) { AppendASCII(aStr, aLength); }
};

class NS_LossyConvertUTF16toASCII : public nsAutoCString {
 public:
  explicit NS_LossyConvertUTF16toASCII(const nsAString& aStr) {
    LossyAppendUTF16toASCII(aStr, *this);
  }
  explicit NS_LossyConvertUTF16toASCII(const char16_t* aStr) {
    LossyAppendUTF16toASCII(aStr, *this);
  }
  NS_LossyConvertUTF16toASCII(const char16_t* aStr, uint32_t aLength) {
    LossyAppendUTF16toASCII(nsDependentSubstring(aStr, aLength), *this);
  }
};

class NS_ConvertUTF16toUTF8 : public nsAutoCString {
 public:
  explicit NS_ConvertUTF16toUTF8(const nsAString& aStr) { AppendUTF16toUTF8(aStr, *this); }
  explicit NS_ConvertUTF16toUTF8(const char16_t* aStr) { AppendUTF16toUTF8(aStr, *this); }
  NS_ConvertUTF16toUTF8(const char16_t* aStr, uint32_t aLength) {
    AppendUTF16toUTF8(nsDependentSubstring(aStr, aLength), *this);
  }
};

class NS_ConvertUTF8toUTF16 : public nsAutoString {
 public:
  explicit NS_ConvertUTF8toUTF16(const nsACString& aStr) { AppendUTF8toUTF16(aStr, *this); }
  explicit NS_ConvertUTF8toUTF16(const char* aStr) { AppendUTF8toUTF16(aStr, *this); }
  NS_ConvertUTF8toUTF16(const char* aStr, uint32_t aLength) {
    AppendUTF8toUTF16(nsDependentCSubstring(aStr, aLength), *this);
  }
};

#endif
