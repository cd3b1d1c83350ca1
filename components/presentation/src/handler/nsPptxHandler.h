// The script global `pptxHandler`: registers a page's presentation package
// with the component's archive handler and keeps a token in the page's load
// group while it is open.
#ifndef PRESENTATION_HANDLER_NSPPTXHANDLER_H
#define PRESENTATION_HANDLER_NSPPTXHANDLER_H

#include "nsCOMPtr.h"
#include "nsIArchiveProtocolHandler.h"
#include "nsIPptxHandler.h"

class nsPptxHandler final : public nsIPptxHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPPTXHANDLER

  nsresult Init();

 private:
  ~nsPptxHandler() = default;

  nsCOMPtr<nsIArchiveProtocolHandler> mArchive;
};

#endif
