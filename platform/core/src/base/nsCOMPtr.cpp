/*
 * Null-tolerant QueryInterface for smart pointers, and an identity test built on it.
 */
#include "nsCOMPtr.h"

nsresult nsQueryInterface::operator()(const nsIID& iid, void** result) const {
  nsresult rv = mRawPtr ? mRawPtr->QueryInterface(iid, result) : NS_ERROR_NULL_POINTER;
  if (NS_FAILED(rv)) *result = nullptr;
  if (mErrorPtr) *mErrorPtr = rv;
  return rv;
}

bool SameCOMIdentity(nsISupports* a, nsISupports* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // Interface pointers to one object may differ; COM makes only its nsISupports pointer unique.
  nsCOMPtr<nsISupports> ia = do_QueryInterface(a);
  nsCOMPtr<nsISupports> ib = do_QueryInterface(b);
  return ia == ib;
}
