/*
 * Both functions translate PR_GetError, so call them before another NSPR call overwrites it.
 */
#include "io/file/NSPRErrorToResult.h"

#include <prerror.h>

#include "nsError.h"
#include "vemto/NSPRErrors.h"

namespace vemto::webserver {

nsresult NSPRErrorToResult() { return NSResultFromNSPRCode(PR_GetError()); }

nsresult NSPRFailureToResult() {
  nsresult rv = NSPRErrorToResult();
  // An end-of-listing code translates to NS_OK, which would pass for success here.
  return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
}

}  // namespace vemto::webserver
