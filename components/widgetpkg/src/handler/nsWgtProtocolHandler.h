// The "widget:" scheme: every question but the scheme's name goes to an
// archive protocol handler of its own.
#ifndef WIDGETPKG_HANDLER_NSWGTPROTOCOLHANDLER_H
#define WIDGETPKG_HANDLER_NSWGTPROTOCOLHANDLER_H

#include "nsCOMPtr.h"
#include "nsIArchiveProtocolHandler.h"
#include "nsIWgtProtocolHandler.h"

class nsWgtProtocolHandler final : public nsIWgtProtocolHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIWGTPROTOCOLHANDLER

  // Makes the inner handler; its failure is the factory's.
  nsresult Init();

 private:
  ~nsWgtProtocolHandler() = default;

  nsCOMPtr<nsIArchiveProtocolHandler> mInner;
};

#endif
