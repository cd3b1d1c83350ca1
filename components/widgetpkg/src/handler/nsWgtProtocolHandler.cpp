/*
 * Exposes widget package registration as a thin layer over the archive protocol handler. The
 * methods here pass their arguments to one inner handler and return its result unchanged, so this
 * class keeps no package state of its own in them.
 */
#include "handler/nsWgtProtocolHandler.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsString.h"

namespace {

constexpr nsCID kArchiveProtocolHandlerCID = NS_ARCHIVEPROTOCOLHANDLER_CID;

}  // namespace

NS_IMPL_ISUPPORTS(nsWgtProtocolHandler, nsIWgtProtocolHandler, nsIProtocolHandler)

nsresult nsWgtProtocolHandler::Init() {
  nsresult rv = NS_OK;
  // Must succeed before the other methods are used, since they call mInner without testing it.
  mInner = do_CreateInstance(kArchiveProtocolHandlerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWgtProtocolHandler::Register(const nsACString& aSpec, const nsACString& aKey,
                                             const nsACString& aVersion, bool aIsWidget,
                                             nsIStreamListener** aListener, nsACString& aOutKey) {
  // The inner Register takes one argument more than this interface offers, and null is passed for
  // it. The inner handler fills aOutKey directly.
  return mInner->Register(aSpec, aKey, aVersion, aIsWidget, aListener, nullptr, aOutKey);
}

NS_IMETHODIMP nsWgtProtocolHandler::Unregister(const nsACString& aKey) {
  return mInner->Unregister(aKey);
}

NS_IMETHODIMP nsWgtProtocolHandler::LockZipReader(const nsACString& aKey) {
  return mInner->LockZipReader(aKey);
}

NS_IMETHODIMP nsWgtProtocolHandler::UnlockZipReader(const nsACString& aKey) {
  return mInner->UnlockZipReader(aKey);
}

NS_IMETHODIMP nsWgtProtocolHandler::SetDefaultLocale(const nsACString& aKey,
                                                     const nsACString& aLocale) {
  return mInner->SetDefaultLocale(aKey, aLocale);
}
