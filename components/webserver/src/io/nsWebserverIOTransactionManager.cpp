#include "io/nsWebserverIOTransactionManager.h"

#include "Log4Sequence.h"
#include "nsServiceManagerUtils.h"

NS_IMPL_ISUPPORTS(nsWebserverIOTransactionManager, nsIWebserverIOTransactionManager)

nsresult nsWebserverIOTransactionManager::Init() {
  nsresult rv = NS_OK;
  mIpcObservers = do_GetService(kIpcObserverContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
