/*
 * Two XPCOM holders, one for a narrow and one for a wide string, that report their type and copy
 * their text in and out. GetData fills a string object of the caller's, while ToString allocates a
 * raw buffer.
 */
#include "nsSupportsPrimitives.h"

NS_IMPL_ISUPPORTS(nsSupportsCString, nsISupportsCString, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsCString::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_CSTRING;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCString::GetData(nsACString& aData) {
  aData.Assign(mData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCString::SetData(const nsACString& aData) {
  mData.Assign(aData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsCString::ToString(char** aResult) {
  // The out pointer is checked before anything is allocated.
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = NS_strndup(mData.get(), mData.Length());
  // The buffer is a fresh copy that the caller must free; a null one means the allocation failed.
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMPL_ISUPPORTS(nsSupportsString, nsISupportsString, nsISupportsPrimitive)

NS_IMETHODIMP nsSupportsString::GetType(uint16_t* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  *aType = TYPE_STRING;
  return NS_OK;
}
NS_IMETHODIMP nsSupportsString::GetData(nsAString& aData) {
  aData.Assign(mData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsString::SetData(const nsAString& aData) {
  mData.Assign(aData);
  return NS_OK;
}
NS_IMETHODIMP nsSupportsString::ToString(char16_t** aResult) {
  // As in the narrow version, the caller receives its own copy to free.
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = NS_strdup(mData.get());
  return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
