// The host's frozen string API, for code written against it: containers
// that the caller declares and then initialises and finishes by function,
// the functions that read and convert strings, and the external string
// classes. Here each of them is the platform's ordinary string underneath,
// so they pass wherever an nsACString& or nsAString& is taken.
//
//   nsCStringContainer name;
//   nsresult rv = NS_CStringContainerInit2(name);
//   if (NS_FAILED(rv)) return rv;
//   rv = NS_UTF16ToCString(wideName, NS_CSTRING_ENCODING_UTF8, name);
//   ...
//   NS_CStringContainerFinish(name);
#ifndef VEMTO_NSXPCOMSTRINGS_H
#define VEMTO_NSXPCOMSTRINGS_H

#include <cstdint>

#include "nsString.h"

class nsCStringContainer : public nsACString {};
class nsStringContainer : public nsAString {};

// Flags of the Init2 functions.
enum {
  // The container may keep pointing at the caller's data. The platform's
  // strings always own their text, so the data is copied all the same.
  NS_CSTRING_CONTAINER_INIT_DEPEND = 1 << 1,
  // The container takes over the data, an NS_Alloc'ed buffer, and frees it.
  NS_CSTRING_CONTAINER_INIT_ADOPT = 1 << 2,
  // The data is not NUL-terminated, so its length must be given.
  NS_CSTRING_CONTAINER_INIT_SUBSTRING = 1 << 3,

  NS_STRING_CONTAINER_INIT_DEPEND = NS_CSTRING_CONTAINER_INIT_DEPEND,
  NS_STRING_CONTAINER_INIT_ADOPT = NS_CSTRING_CONTAINER_INIT_ADOPT,
  NS_STRING_CONTAINER_INIT_SUBSTRING = NS_CSTRING_CONTAINER_INIT_SUBSTRING,
};

// Fills the container with aData (aDataLength characters; UINT32_MAX: up to
// the NUL; no data: empty). NS_ERROR_INVALID_ARG for an unknown flag or a
// substring without its length; the container is then empty and the data
// still the caller's.
nsresult NS_CStringContainerInit2(nsCStringContainer& aContainer, const char* aData = nullptr,
                                  uint32_t aDataLength = UINT32_MAX, uint32_t aFlags = 0);
nsresult NS_StringContainerInit2(nsStringContainer& aContainer, const char16_t* aData = nullptr,
                                 uint32_t aDataLength = UINT32_MAX, uint32_t aFlags = 0);

// Empties the container and gives back its memory.
void NS_CStringContainerFinish(nsCStringContainer& aContainer);
void NS_StringContainerFinish(nsStringContainer& aContainer);

// The string's length; *aData points at its characters for as long as the
// string is left unchanged, and *aTerminated (when asked) tells whether a
// NUL follows them, which here is always so.
uint32_t NS_CStringGetData(const nsACString& aString, const char** aData,
                           bool* aTerminated = nullptr);

enum nsCStringEncoding {
  // Lossy: characters above U+00FF become '?', as LossyCopyUTF16toASCII.
  NS_CSTRING_ENCODING_ASCII = 0,
  NS_CSTRING_ENCODING_UTF8 = 1,
  // File names on this system are UTF-8.
  NS_CSTRING_ENCODING_NATIVE_FILESYSTEM = 2,
};

// Replaces aDest with aSource in the encoding; an unpaired surrogate
// becomes U+FFFD, as in the other UTF-16 to UTF-8 conversions.
// NS_ERROR_INVALID_ARG (aDest unchanged) for an unknown encoding.
nsresult NS_UTF16ToCString(const nsAString& aSource, nsCStringEncoding aDestEncoding,
                           nsACString& aDest);

// The string classes of the frozen API. abstract_string_type names the
// argument type of the interfaces that fill them.
class nsCString_external : public nsCString {
 public:
  typedef nsACString abstract_string_type;
  using nsCString::nsCString;
  using nsCString::operator=;
};

class nsString_external : public nsString {
 public:
  typedef nsAString abstract_string_type;
  using nsString::nsString;
  using nsString::operator=;
};

#endif
