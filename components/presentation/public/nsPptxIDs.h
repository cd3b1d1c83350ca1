// The class and contract of the "pptx:" scheme handler.
#ifndef PRESENTATION_NSPPTXIDS_H
#define PRESENTATION_NSPPTXIDS_H

#include "nsIProtocolHandler.h"

// {03a9b2e8-6c23-4087-b622-4a17da2e43a4}
#define NS_PPTXPROTOCOLHANDLER_CID                                                 \
  {                                                                                \
    0x03a9b2e8, 0x6c23, 0x4087, { 0xb6, 0x22, 0x4a, 0x17, 0xda, 0x2e, 0x43, 0xa4 } \
  }
#define NS_PPTXPROTOCOLHANDLER_CONTRACTID NS_NETWORK_PROTOCOL_CONTRACTID_PREFIX "pptx"

#endif
