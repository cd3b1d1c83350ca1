// Forward declarations and the public names of the string classes, for
// headers that only pass strings by reference.
#ifndef VEMTO_NSSTRINGFWD_H
#define VEMTO_NSSTRINGFWD_H

#include <cstddef>
#include <cstdint>

// Returned by every search method when nothing matched.
constexpr int32_t kNotFound = -1;

// A declared but incomplete type is enough for references and pointers; holding a string by value
// or calling a method needs the header that defines the class.
template <typename T>
class nsTSubstring;
template <typename T>
class nsTString;
template <typename T>
class nsTAutoString;
template <typename T>
class nsTDependentString;
template <typename T>
class nsTDependentSubstring;
template <typename T>
class nsTLiteralString;
template <typename T>
class nsTXPIDLString;
template <typename T>
class nsTStringComparator;
template <typename T>
class nsTDefaultStringComparator;
template <typename T>
class nsTCaseInsensitiveStringComparator;

// 8-bit family: ASCII or UTF-8 text.
typedef nsTSubstring<char> nsACString;
// The same type as nsACString, not a subclass, so two overloads that differ only in these names
// declare one function.
typedef nsTSubstring<char> nsCSubstring;
typedef nsTSubstring<char> nsASingleFragmentCString;
typedef nsTString<char> nsCString;
typedef nsTString<char> nsAFlatCString;
typedef nsTAutoString<char> nsAutoCString;
typedef nsTAutoString<char> nsCAutoString;
typedef nsTDependentString<char> nsDependentCString;
typedef nsTDependentSubstring<char> nsDependentCSubstring;
typedef nsTLiteralString<char> nsLiteralCString;
// Its get() hides the base one: a void string gives nullptr here, while the same object seen as an
// nsACString& gives a pointer to an empty string.
typedef nsTXPIDLString<char> nsXPIDLCString;
typedef nsTStringComparator<char> nsCStringComparator;
typedef nsTDefaultStringComparator<char> nsDefaultCStringComparator;
typedef nsTCaseInsensitiveStringComparator<char> nsCaseInsensitiveCStringComparator;

// UTF-16 family.
typedef nsTSubstring<char16_t> nsAString;
typedef nsTSubstring<char16_t> nsSubstring;
typedef nsTSubstring<char16_t> nsASingleFragmentString;
typedef nsTString<char16_t> nsString;
typedef nsTString<char16_t> nsAFlatString;
typedef nsTAutoString<char16_t> nsAutoString;
typedef nsTDependentString<char16_t> nsDependentString;
typedef nsTDependentSubstring<char16_t> nsDependentSubstring;
typedef nsTLiteralString<char16_t> nsLiteralString;
typedef nsTXPIDLString<char16_t> nsXPIDLString;
typedef nsTStringComparator<char16_t> nsStringComparator;
typedef nsTDefaultStringComparator<char16_t> nsDefaultStringComparator;
typedef nsTCaseInsensitiveStringComparator<char16_t> nsCaseInsensitiveStringComparator;

// Capacity hints are not honoured; the alias keeps sized declarations valid.
template <size_t N>
using nsAutoCStringN = nsTAutoString<char>;
// N takes no part in the type, so nsAutoStringN<64> and nsAutoStringN<256> are both nsAutoString
// and cannot select different overloads.
template <size_t N>
using nsAutoStringN = nsTAutoString<char16_t>;

// These are classes and not aliases, since each derives from an auto string and fills itself in
// its constructor; constructing one needs its full definition.
class NS_ConvertASCIItoUTF16;
class NS_LossyConvertUTF16toASCII;
class NS_ConvertUTF16toUTF8;
class NS_ConvertUTF8toUTF16;
class nsPrintfCString;

#endif
