/*
 * Answers a provider's queries about its connection: the object getters go through HandOut, which
 * gives the caller a reference of its own to release, while the entry and the secure flag are
 * copied out.
 */
#include "server/nsWebserverProviderData.h"

#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISocketTransport.h"
#include "nsIWebserver.h"
#include "nsIWebserverInputStream.h"
#include "nsIWebserverOutputStream.h"

NS_IMPL_ISUPPORTS(nsWebserverProviderData, nsIWebserverProviderData)

namespace {
template <class T>
nsresult HandOut(T* aValue, T** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // A null field still succeeds: the caller gets NS_OK with a null result, so it must test the
  // pointer too.
  if (aValue) aValue->AddRef();
  *aResult = aValue;
  return NS_OK;
}
}  // namespace

NS_IMETHODIMP nsWebserverProviderData::GetServer(nsIWebserver** aServer) {
  return HandOut(mServer, aServer);
}

NS_IMETHODIMP nsWebserverProviderData::GetCategoryEntry(nsACString& aEntry) {
  aEntry = mEntry;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverProviderData::GetTransport(nsISocketTransport** aTransport) {
  return HandOut(mTransport, aTransport);
}

NS_IMETHODIMP nsWebserverProviderData::GetInputStream(nsIInputStream** aStream) {
  // T is named so that the field converts to the interface asked for; deduction would need both
  // arguments to agree exactly.
  return HandOut<nsIInputStream>(mInputStream, aStream);
}

NS_IMETHODIMP nsWebserverProviderData::GetOutputStream(nsIOutputStream** aStream) {
  return HandOut<nsIOutputStream>(mOutputStream, aStream);
}

NS_IMETHODIMP nsWebserverProviderData::GetSecure(bool* aSecure) {
  if (!aSecure) return NS_ERROR_NULL_POINTER;
  *aSecure = mSecure;
  return NS_OK;
}
