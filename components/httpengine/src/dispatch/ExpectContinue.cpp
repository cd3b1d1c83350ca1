/*
 * Compares the whole "expect" value with "100-continue" and has the response send the interim
 * answer on a match; any other value succeeds with nothing sent.
 */
#include "dispatch/ExpectContinue.h"

#include "Log4Sequence.h"
#include "nsIHttpdHeader.h"
#include "nsIHttpdResponse.h"
#include "nsString.h"

namespace vemto::httpengine {

nsresult SendContinueIfExpected(nsIHttpdMethodProviderData* aData) {
  nsAutoCString expect;
  nsresult rv = aData->mHeader->GetHeader("expect"_ns, expect);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!expect.EqualsLiteral("100-continue")) return NS_OK;
  return aData->mResponse->Send100Continue();
}

}  // namespace vemto::httpengine
