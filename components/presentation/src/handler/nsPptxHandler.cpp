/*
 * Opens a package for a script. Open finds the calling page's document, load group and base
 * address, resolves the package's address, registers it with the shared archive handler under a
 * new token, puts the token in the load group and, if the archive handler gave a listener, starts
 * a channel that feeds it. Init must have succeeded first, because Open uses mArchive without a
 * check. The page gets its token later, in the event the token sends.
 */
#include "handler/nsPptxHandler.h"

#include "Log4Sequence.h"
#include "archive/SharedArchiveHandler.h"
#include "handler/PptxHandlerToken.h"
#include "nsIChannel.h"
#include "nsIDOMWindow.h"
#include "nsIDocument.h"
#include "nsIIOService.h"
#include "nsILoadGroup.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"
#include "vemto/ScriptContext.h"

// A failed precondition that the calling script hears of too.
#define PPTX_ENSURE_TRUE_RAISE(condition_, cx_, message_, ret_)                     \
  do {                                                                              \
    if (!(condition_)) {                                                            \
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,   \
                                         "NS_ENSURE_TRUE(" #condition_ ") failed"); \
      SetPendingException((cx_), (message_), (ret_));                               \
      return (ret_);                                                                \
    }                                                                               \
  } while (0)

NS_IMPL_CLASSINFO(nsPptxHandler, "PptxHandler", 0, NS_PPTXHANDLER_CID, nsIPptxHandler)
NS_IMPL_ISUPPORTS_CI(nsPptxHandler, nsIPptxHandler)

nsresult nsPptxHandler::Init() {
  nsresult rv = vemto::presentation::GetArchiveHandler(getter_AddRefs(mArchive));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsPptxHandler::Open(const nsACString& aURL, nsITrsEventHandler* aHandler,
                                  JSContext* cx) {
  nsCOMPtr<nsIDOMWindow> window;
  nsresult rv = GetWindowFromContext(cx, getter_AddRefs(window));
  nsCOMPtr<nsPIDOMWindow> privateWindow = do_QueryInterface(window);
  // A context whose window lacks the private interface counts as a failure too, so that one branch
  // handles both cases.
  if (NS_SUCCEEDED(rv) && !privateWindow) rv = NS_ERROR_FAILURE;
  if (NS_FAILED(rv)) {
    SetPendingException(cx, "Unable to get window from context", rv);
    return rv;
  }

  nsCOMPtr<nsIDocument> document;
  // The result code is not looked at; a null document is what the next check catches.
  privateWindow->GetExtantDocument(getter_AddRefs(document));
  PPTX_ENSURE_TRUE_RAISE(document, cx, "Unable to get document from window", NS_ERROR_FAILURE);

  nsCOMPtr<nsILoadGroup> loadGroup;
  document->GetDocumentLoadGroup(getter_AddRefs(loadGroup));
  // This check and the other plain ones return an error code without setting an exception message
  // here.
  NS_ENSURE_TRUE(loadGroup, NS_ERROR_UNEXPECTED);

  nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID);
  NS_ENSURE_TRUE(ioService, NS_ERROR_UNEXPECTED);

  nsCOMPtr<nsIURI> documentBaseUri;
  document->GetDocBaseURI(getter_AddRefs(documentBaseUri));
  PPTX_ENSURE_TRUE_RAISE(documentBaseUri, cx, "No base uri in document", NS_ERROR_FAILURE);

  nsCOMPtr<nsIURI> packageURI;
  // Relative addresses are resolved against the document: "talks/a.pptx" on a page at
  // /docs/page.html becomes /docs/talks/a.pptx.
  rv = ioService->NewURI(aURL, "UTF-8", documentBaseUri, getter_AddRefs(packageURI));
  if (NS_FAILED(rv)) {
    SetPendingException(cx, "bad pptx uri", rv);
    return rv;
  }
  nsAutoCString packageSpec;
  rv = packageURI->GetSpec(packageSpec);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIURI> directoryURI;
  // Resolving "./" against the package strips its file name: /docs/talks/a.pptx gives
  // /docs/talks/.
  rv = ioService->NewURI("./"_ns, "UTF-8", packageURI, getter_AddRefs(directoryURI));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoCString directorySpec;
  rv = directoryURI->GetSpec(directorySpec);
  NS_ENSURE_SUCCESS(rv, rv);

  RefPtr<PptxHandlerToken> token = new PptxHandlerToken(aHandler);
  nsCOMPtr<nsIStreamListener> listener;
  nsAutoCString key;
  rv = mArchive->Register(packageSpec, directorySpec, EmptyCString(), false,
                          getter_AddRefs(listener), token, key);
  if (NS_FAILED(rv)) {
    SetPendingException(cx, "Unable to open pptx file", rv);
    return rv;
  }
  // Set once Register has succeeded, so a token dropped on the failure path above has nothing to
  // unregister.
  token->SetArchive(mArchive, key);

  // From here on a failure ends the registration too: otherwise the archive
  // handler would keep the package, with the token as its observer, for
  // the rest of the process.
  rv = loadGroup->AddRequest(token, nullptr);
  if (NS_FAILED(rv)) {
    SetPendingException(cx, "Unable to register to load group", rv);
    // The token does not know the group yet, so this ends the registration without trying to leave
    // a group that refused it.
    token->Close();
    return rv;
  }
  token->SetLoadGroup(loadGroup);

  // Registration can succeed without a listener; then no channel is opened here.
  if (listener) {
    // The channel joins the page's load group itself, so it also leaves it
    // when the package's bytes are all there.
    nsCOMPtr<nsIChannel> channel;
    rv = ioService->NewChannelFromURI(packageURI, getter_AddRefs(channel));
    if (NS_SUCCEEDED(rv)) rv = channel->SetLoadGroup(loadGroup);
    // Each step runs if the one before it succeeded, so the check below covers all three.
    if (NS_SUCCEEDED(rv)) rv = channel->AsyncOpen(listener, nullptr);
    if (NS_FAILED(rv)) {
      // By now the token knows its group, so closing undoes both the registration and the group
      // membership.
      token->Close();
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}
