// An opened presentation package: stands in the page's load group while
// the package is open, hears from the archive handler when it is loaded,
// and tells the page's handler from a later main-thread event.
#ifndef PRESENTATION_HANDLER_PPTXHANDLERTOKEN_H
#define PRESENTATION_HANDLER_PPTXHANDLERTOKEN_H

#include <string>

#include "nsCOMPtr.h"
#include "nsIArchiveProtocolHandler.h"
#include "nsILoadGroup.h"
#include "nsIPptxHandlerToken.h"
#include "nsIRequest.h"
#include "nsIRequestObserver.h"
#include "nsITrsEventHandler.h"
#include "nsString.h"

class PptxHandlerToken final : public nsIPptxHandlerToken,
                               public nsIRequest,
                               public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPPTXHANDLERTOKEN
  NS_DECL_NSIREQUEST
  NS_DECL_NSIREQUESTOBSERVER

  explicit PptxHandlerToken(nsITrsEventHandler* aHandler) : mHandler(aHandler) {}

  // The registration the token ends when it closes.
  void SetArchive(nsIArchiveProtocolHandler* aArchive, const nsACString& aKey) {
    mArchive = aArchive;
    mKey = aKey;
  }

 private:
  ~PptxHandlerToken();

  nsCOMPtr<nsITrsEventHandler> mHandler;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsCOMPtr<nsIArchiveProtocolHandler> mArchive;
  nsCString mKey;
};

#endif
