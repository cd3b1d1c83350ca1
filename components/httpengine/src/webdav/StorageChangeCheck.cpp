/*
 * Decides in two stages: a request without a user context must first pass the preference, then the
 * security service is asked the question that matches the kind of change.
 */
#include "webdav/StorageChangeCheck.h"

#include "nsIPrefBranch.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverSecurity.h"

namespace vemto::httpengine {

bool CheckStorageChange(StorageChange aChange, const nsAString& aPath,
                        nsIWebserverContext* aContext, nsIWebserverSecurity* aSecurity,
                        nsIPrefBranch* aPrefs) {
  if (!aContext) {
    bool anonymousWrites = false;
    if (!aPrefs || NS_FAILED(aPrefs->GetBoolPref(kAnonymousWritesPref, &anonymousWrites)) ||
        !anonymousWrites) {
      return false;
    }
  }
  // With no service, a request that got this far is allowed, whether it has a user or came through
  // the preference.
  if (!aSecurity) return true;
  bool allowed = false;
  nsresult rv = NS_ERROR_UNEXPECTED;
  switch (aChange) {
    case StorageChange::Create:
      rv = aSecurity->CheckCreate(aPath, aContext, &allowed);
      break;
    case StorageChange::Rename:
      rv = aSecurity->CheckRename(aPath, aContext, &allowed);
      break;
    case StorageChange::Delete:
      rv = aSecurity->CheckDelete(aPath, aContext, &allowed);
      break;
    case StorageChange::Write:
      rv = aSecurity->CheckWrite(aPath, aContext, &allowed);
      break;
  }
  // rv starts as a failure, so a change value outside the four cases is refused.
  return NS_SUCCEEDED(rv) && allowed;
}

}  // namespace vemto::httpengine
