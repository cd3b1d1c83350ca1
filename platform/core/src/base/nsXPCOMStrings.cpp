/*
 * Fills, empties and reads string containers through plain functions, and converts UTF-16 text to
 * a chosen byte encoding. The narrow and wide entry points forward to shared templates, so both
 * follow the same flag rules.
 */
#include "nsXPCOMStrings.h"

#include "nsError.h"

namespace {

constexpr uint32_t kKnownFlags = NS_CSTRING_CONTAINER_INIT_DEPEND |
                                 NS_CSTRING_CONTAINER_INIT_ADOPT |
                                 NS_CSTRING_CONTAINER_INIT_SUBSTRING;

template <typename T>
nsresult ContainerInit(nsTSubstring<T>& aContainer, const T* aData, uint32_t aDataLength,
                       uint32_t aFlags) {
  // Emptied before the flags are checked, so a rejected call also leaves an empty container rather
  // than the old text.
  aContainer.Truncate();
  if ((aFlags & ~kKnownFlags) != 0) return NS_ERROR_INVALID_ARG;
  if ((aFlags & NS_CSTRING_CONTAINER_INIT_SUBSTRING) && aDataLength == UINT32_MAX)
    return NS_ERROR_INVALID_ARG;
  // Null data with valid flags is a success with an empty string, whatever aDataLength says.
  if (!aData) return NS_OK;
  // Ownership passes to the container only here; a call rejected above leaves the buffer with the
  // caller. DEPEND has no branch of its own and goes through Assign.
  if (aFlags & NS_CSTRING_CONTAINER_INIT_ADOPT) {
    aContainer.Adopt(const_cast<T*>(aData), aDataLength);
  } else {
    aContainer.Assign(aData, aDataLength);
  }
  return NS_OK;
}

template <typename T>
void ContainerFinish(nsTSubstring<T>& aContainer) {
  aContainer = nsTSubstring<T>();  // the moved-from buffer goes with the temporary
}

}  // namespace

nsresult NS_CStringContainerInit2(nsCStringContainer& aContainer, const char* aData,
                                  uint32_t aDataLength, uint32_t aFlags) {
  return ContainerInit<char>(aContainer, aData, aDataLength, aFlags);
}

nsresult NS_StringContainerInit2(nsStringContainer& aContainer, const char16_t* aData,
                                 uint32_t aDataLength, uint32_t aFlags) {
  return ContainerInit<char16_t>(aContainer, aData, aDataLength, aFlags);
}

void NS_CStringContainerFinish(nsCStringContainer& aContainer) {
  ContainerFinish<char>(aContainer);
}

void NS_StringContainerFinish(nsStringContainer& aContainer) {
  ContainerFinish<char16_t>(aContainer);
}

// Both out-parameters are optional. *aData points at the string's own characters, so it must not
// be freed or used after the string changes.
uint32_t NS_CStringGetData(const nsACString& aString, const char** aData, bool* aTerminated) {
  if (aData) *aData = aString.BeginReading();
  if (aTerminated) *aTerminated = true;
  return aString.Length();
}

nsresult NS_UTF16ToCString(const nsAString& aSource, nsCStringEncoding aDestEncoding,
                           nsACString& aDest) {
  switch (aDestEncoding) {
    case NS_CSTRING_ENCODING_ASCII:
      LossyCopyUTF16toASCII(aSource, aDest);
      return NS_OK;
    case NS_CSTRING_ENCODING_UTF8:
    // Native file names are treated as UTF-8, so both encodings share one conversion.
    case NS_CSTRING_ENCODING_NATIVE_FILESYSTEM:
      CopyUTF16toUTF8(aSource, aDest);
      return NS_OK;
  }
  // Reached for a value outside the listed encodings, with aDest left as it was.
  return NS_ERROR_INVALID_ARG;
}
