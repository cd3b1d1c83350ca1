/*
 * Builds the caller from properties of the current request's user context, leaving the struct's
 * default wherever a value cannot be read.
 */
#include "module/RemoteCaller.h"

#include "nsCOMPtr.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverContextManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace vemto::webserver {

RemoteCaller CallerOfCurrentRequest() {
  RemoteCaller caller;
  nsCOMPtr<nsIWebserverContextManager> contexts =
      do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  nsCOMPtr<nsIWebserverContext> context;
  // Without a context or an address the caller stays unknown, with size 0 and one call.
  if (!contexts || NS_FAILED(contexts->GetCurrentContext(getter_AddRefs(context))) || !context)
    return caller;
  nsAutoCString address;
  if (NS_FAILED(context->GetPropertyAsACString(
          nsDependentString(NS_WEBSERVERCONTEXT_CALLER_ADDRESS), address)))
    return caller;
  // Rests on the address alone: a size or count missing below does not undo it.
  caller.known = true;
  caller.onLoopback = address.EqualsLiteral("::1");
  uint64_t size = 0;
  if (NS_SUCCEEDED(
          context->GetPropertyAsUint64(nsDependentString(NS_WEBSERVERCONTEXT_REQUEST_SIZE), &size)))
    caller.requestSize = size;
  uint32_t calls = 0;
  // A stored 0 or 1 leaves the default 1; a batch of 3 gives 3.
  if (NS_SUCCEEDED(context->GetPropertyAsUint32(
          nsDependentString(NS_WEBSERVERCONTEXT_REQUEST_CALLS), &calls)) &&
      calls > 1)
    caller.requestCalls = calls;
  return caller;
}

}  // namespace vemto::webserver
