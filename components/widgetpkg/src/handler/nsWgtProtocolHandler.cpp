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
  mInner = do_CreateInstance(kArchiveProtocolHandlerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWgtProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("widget");
  return NS_OK;
}

NS_IMETHODIMP nsWgtProtocolHandler::GetDefaultPort(int32_t* aPort) {
  return mInner->GetDefaultPort(aPort);
}

NS_IMETHODIMP nsWgtProtocolHandler::GetProtocolFlags(uint32_t* aFlags) {
  return mInner->GetProtocolFlags(aFlags);
}

NS_IMETHODIMP nsWgtProtocolHandler::NewURI(const nsACString& aSpec, const char* aCharset,
                                           nsIURI* aBase, nsIURI** _retval) {
  return mInner->NewURI(aSpec, aCharset, aBase, _retval);
}

NS_IMETHODIMP nsWgtProtocolHandler::NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo,
                                                nsIChannel** _retval) {
  return mInner->NewChannel2(aURI, aLoadInfo, _retval);
}

NS_IMETHODIMP nsWgtProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** _retval) {
  return mInner->NewChannel(aURI, _retval);
}

NS_IMETHODIMP nsWgtProtocolHandler::AllowPort(int32_t aPort, const char* aScheme, bool* _retval) {
  return mInner->AllowPort(aPort, aScheme, _retval);
}

NS_IMETHODIMP nsWgtProtocolHandler::Register(const nsACString& aSpec, const nsACString& aKey,
                                             const nsACString& aVersion, bool aIsWidget,
                                             nsIStreamListener** aListener, nsACString& aOutKey) {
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
