// Literal strings and the macros / user-defined literals that make them.
#ifndef VEMTO_NSLITERALSTRING_H
#define VEMTO_NSLITERALSTRING_H

#include "nsTString.h"

// Text from a string literal; the length comes from the array, so embedded
// NULs are kept.
template <typename T>
class nsTLiteralString : public nsTString<T> {
 public:
  typedef typename nsTSubstring<T>::size_type size_type;

  template <size_t N>
  nsTLiteralString(const T (&aStr)[N]) : nsTString<T>(aStr, size_type(N - 1)) {}
  nsTLiteralString(const T* aData, size_type aLength) : nsTString<T>(aData, aLength) {}
};

// NS_LITERAL_STRING takes a narrow literal and yields UTF-16 by gluing the
// u prefix on; adjacent literals ("a" "b") work too.
#define NS_LITERAL_CSTRING(s) static_cast<const nsLiteralCString&>(nsLiteralCString(s))
#define NS_LITERAL_STRING(s) static_cast<const nsLiteralString&>(nsLiteralString(u"" s))
#define NS_NAMED_LITERAL_CSTRING(name, s) const nsLiteralCString name(s)
#define NS_NAMED_LITERAL_STRING(name, s) const nsLiteralString name(u"" s)
#define NS_LL(s) u"" s

inline nsLiteralCString operator""_ns(const char* aStr, size_t aLength) {
  return nsLiteralCString(aStr, uint32_t(aLength));
}
inline nsLiteralString operator""_ns(const char16_t* aStr, size_t aLength) {
  return nsLiteralString(aStr, uint32_t(aLength));
}

#endif
