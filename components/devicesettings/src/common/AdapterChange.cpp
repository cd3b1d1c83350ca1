#include "common/AdapterChange.h"

#include "nsComponentManagerUtils.h"
#include "vemto/PrefChange.h"

namespace vemto::devicesettings {

AdapterChange::AdapterChange() : mHeld(vemto::PrefChange::HoldChanges()) {
  mChange = do_CreateInstance(NS_SYSTEMCHANGE_CONTRACTID);
  if (mChange && NS_FAILED(mChange->Begin())) mChange = nullptr;
}

AdapterChange::~AdapterChange() {
  if (mChange) (void)mChange->Abandon();
}

nsresult AdapterChange::Keep(nsresult aApplied) {
  nsCOMPtr<nsISystemChange> change = mChange.forget();
  if (!change) return aApplied;
  if (NS_FAILED(aApplied)) {
    (void)change->Abandon();
    return aApplied;
  }
  return change->Commit();
}

}  // namespace vemto::devicesettings
