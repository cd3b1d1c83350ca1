/*
 * Answers each request with NS_ERROR_NOT_IMPLEMENTED, without touching the data it is given.
 */
#include "post/nsHttpdPostSoapProvider.h"

NS_IMETHODIMP nsHttpdPostSoapProvider::DealMethod(nsIHttpdMethodProviderData*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
