/*
 * Runs a callable on the main thread and returns its result, or the dispatch's own failure if that
 * fails. Only the synchronous dispatch lets the runnable capture locals by reference.
 */
#include "webdav/MainThreadCall.h"

#include "Log4Sequence.h"
#include "nsThreadUtils.h"

namespace vemto::httpengine {

nsresult CallOnMainThread(const std::function<nsresult()>& aCall) {
  if (NS_IsMainThread()) return aCall();
  nsresult result = NS_ERROR_NOT_AVAILABLE;
  nsresult rv = NS_DispatchToMainThread(
      NS_NewRunnableFunction("CallOnMainThread", [&] { result = aCall(); }), NS_DISPATCH_SYNC);
  NS_ENSURE_SUCCESS(rv, rv);
  return result;
}

}  // namespace vemto::httpengine
