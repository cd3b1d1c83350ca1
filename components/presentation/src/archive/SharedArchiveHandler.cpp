/*
 * Lends out one handler, made on demand under a lock; callers get their own references, so
 * releasing the shared one does not pull it from under them.
 */
#include "archive/SharedArchiveHandler.h"

#include <mutex>

#include "nsComponentManagerUtils.h"

namespace vemto::presentation {

namespace {

constexpr nsCID kArchiveProtocolHandlerCID = NS_ARCHIVEPROTOCOLHANDLER_CID;

std::mutex gLock;
nsCOMPtr<nsIArchiveProtocolHandler> gHandler;

}  // namespace

nsresult GetArchiveHandler(nsIArchiveProtocolHandler** aHandler) {
  if (!aHandler) return NS_ERROR_NULL_POINTER;
  *aHandler = nullptr;
  std::lock_guard lock(gLock);
  if (!gHandler) {
    nsresult rv = NS_OK;
    gHandler = do_CreateInstance(kArchiveProtocolHandlerCID, &rv);
    if (NS_FAILED(rv)) return rv;
    if (!gHandler) return NS_ERROR_NO_INTERFACE;
  }
  nsCOMPtr<nsIArchiveProtocolHandler>(gHandler).forget(aHandler);
  return NS_OK;
}

void ReleaseArchiveHandler() {
  // Declared before the lock and so destroyed after it: the handler's last release never runs
  // while gLock is held.
  nsCOMPtr<nsIArchiveProtocolHandler> released;
  std::lock_guard lock(gLock);
  released.swap(gHandler);
}

}  // namespace vemto::presentation
