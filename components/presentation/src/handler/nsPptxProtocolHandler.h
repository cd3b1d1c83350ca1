// The "pptx:" scheme: every question but the scheme's name goes to an
// archive protocol handler of its own, which holds the opened packages.
#ifndef PRESENTATION_HANDLER_NSPPTXPROTOCOLHANDLER_H
#define PRESENTATION_HANDLER_NSPPTXPROTOCOLHANDLER_H

#include "nsIProtocolHandler.h"
#include "vemto/SchemeForwarder.h"

class nsPptxProtocolHandler final : public vemto::SchemeForwarder<nsIProtocolHandler> {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsPptxProtocolHandler() : SchemeForwarder("pptx") {}

  // Makes the inner handler; its failure is the factory's.
  nsresult Init();

 private:
  ~nsPptxProtocolHandler() = default;
};

#endif
