/*
 * Gives out the log4cxx resource bundle received at construction. No lock is needed, as no method
 * replaces mBundle; the address from GetNative is valid while this object lives.
 */
#include "config/nsLog4ResourceBundle.h"

#include "nsError.h"

NS_IMPL_ISUPPORTS(nsLog4ResourceBundle, nsILog4ResourceBundle)

NS_IMETHODIMP nsLog4ResourceBundle::GetNative(std::shared_ptr<log4cxx::helpers::Object>** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = mBundle ? &mBundle : nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsLog4ResourceBundle::Reserved4() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4ResourceBundle::Reserved5() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsLog4ResourceBundle::Reserved6() { return NS_ERROR_NOT_IMPLEMENTED; }
