// The "widget:" scheme: every question but the scheme's name goes to an
// archive protocol handler of its own.
#ifndef WIDGETPKG_HANDLER_NSWGTPROTOCOLHANDLER_H
#define WIDGETPKG_HANDLER_NSWGTPROTOCOLHANDLER_H

#include "nsIArchiveProtocolHandler.h"
#include "nsIWgtProtocolHandler.h"
#include "vemto/SchemeForwarder.h"

class nsWgtProtocolHandler final
    : public vemto::SchemeForwarder<nsIWgtProtocolHandler, nsIArchiveProtocolHandler> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWGTPROTOCOLHANDLER

  nsWgtProtocolHandler() : SchemeForwarder("widget") {}

  // Makes the inner handler; its failure is the factory's.
  nsresult Init();

 private:
  ~nsWgtProtocolHandler() = default;
};

#endif
