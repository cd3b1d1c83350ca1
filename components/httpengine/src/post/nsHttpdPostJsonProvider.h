// JSON-RPC over POST ("application/json+rpc"): a body that is one call
// object ({"target": "object.method", "args": [...]}) or a batch of them.
// One call answers with its status and the JSON of its result; a batch
// answers 207 with one {"code", "result"} record per call.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTJSONPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTJSONPROVIDER_H

#include <cstdint>

#include "nsIPropertyBag.h"
#include "nsIVariant.h"
#include "post/nsHttpdPostGenericWebservicesProvider.h"

class nsISocketTransport;

class nsHttpdPostJsonProvider final : public nsHttpdPostGenericWebservicesProvider {
 public:
  NS_DECL_NSIHTTPDMETHODPROVIDER

 private:
  ~nsHttpdPostJsonProvider() override = default;

  nsresult DealSingleMethod(nsIHttpdWebservicesProvider* aResolver, nsIVariant* aRequest,
                            uint16_t& aStatus, nsIVariant** aResult);
  // aStatus is 413 for a batch over the limit, 400 for one without calls;
  // no call runs then and there is no result. Once `caller` is gone the
  // calls still to come are not made (NS_ERROR_ABORT).
  nsresult DealMultipleMethod(nsIHttpdWebservicesProvider* aResolver, nsIVariant* aRequest,
                              nsISocketTransport* caller, uint16_t& aStatus, nsIVariant** aResult);
  // One call: its outcome is aStatus (and aResult); a failure is returned
  // only for what no status describes.
  nsresult CallMethod(nsIHttpdWebservicesProvider* aResolver, nsIPropertyBag* aCall,
                      uint16_t& aStatus, nsIVariant** aResult);
  // The 424 record of a failed call, when the called service left a
  // description in the caller's context (which is then cleared).
  nsresult TakeErrorRecord(uint16_t& aStatus, nsIVariant** aResult);
};

#endif
