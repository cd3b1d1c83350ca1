#include "handler/nsPptxProtocolHandler.h"

#include "Log4Sequence.h"
#include "archive/SharedArchiveHandler.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsPptxProtocolHandler, nsIProtocolHandler)

nsresult nsPptxProtocolHandler::Init() {
  nsCOMPtr<nsIArchiveProtocolHandler> archive;
  nsresult rv = vemto::presentation::GetArchiveHandler(getter_AddRefs(archive));
  NS_ENSURE_SUCCESS(rv, rv);
  mInner = archive;
  return NS_OK;
}

NS_IMETHODIMP nsPptxProtocolHandler::GetScheme(nsACString& aScheme) {
  aScheme.AssignLiteral("pptx");
  return NS_OK;
}

NS_IMETHODIMP nsPptxProtocolHandler::GetDefaultPort(int32_t* aPort) {
  return mInner->GetDefaultPort(aPort);
}

NS_IMETHODIMP nsPptxProtocolHandler::GetProtocolFlags(uint32_t* aFlags) {
  return mInner->GetProtocolFlags(aFlags);
}

NS_IMETHODIMP nsPptxProtocolHandler::NewURI(const nsACString& aSpec, const char* aCharset,
                                            nsIURI* aBase, nsIURI** _retval) {
  return mInner->NewURI(aSpec, aCharset, aBase, _retval);
}

NS_IMETHODIMP nsPptxProtocolHandler::NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo,
                                                 nsIChannel** _retval) {
  return mInner->NewChannel2(aURI, aLoadInfo, _retval);
}

NS_IMETHODIMP nsPptxProtocolHandler::NewChannel(nsIURI* aURI, nsIChannel** _retval) {
  return mInner->NewChannel(aURI, _retval);
}

NS_IMETHODIMP nsPptxProtocolHandler::AllowPort(int32_t aPort, const char* aScheme, bool* _retval) {
  return mInner->AllowPort(aPort, aScheme, _retval);
}
