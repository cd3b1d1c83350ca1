// The interim answer of a request that waits for "100 Continue" before it
// sends its body: the providers that read a body send it once they have
// decided to read it, so a refused request never has its body sent.
#ifndef HTTPENGINE_DISPATCH_EXPECTCONTINUE_H
#define HTTPENGINE_DISPATCH_EXPECTCONTINUE_H

#include "nsIHttpdMethodProviderData.h"

namespace vemto::httpengine {

// Sends "100 Continue" when the request asked for it ("Expect: 100-continue").
nsresult SendContinueIfExpected(nsIHttpdMethodProviderData* aData);

}  // namespace vemto::httpengine

#endif
